#pragma once

#include <JuceHeader.h>
#include <memory>

// One key of the on-screen keyboard. A character key holds exactly four characters
// (plain, shifted, Alt, Shift and Alt); a modifier or special key holds its caption.
class QKVKeyCnf
{
public:
    enum Flags : uint32
    {
        shiftKey     = 0x01,
        ctrlKey      = 0x02,
        altKey       = 0x04,
        escapeKey    = 0x08,
        backspaceKey = 0x10,
        tabKey       = 0x20,
        returnKey    = 0x40,
        capsKey      = 0x80,
        specialMask  = 0xff,   // any of these: whole text as caption, no character of its own
        hidden       = 0x100,
        rowEnd       = 0x200
    };

    QKVKeyCnf (int keyCode, const String& characters, float width, float height, unsigned flags);

    bool isSpecial() const noexcept { return (flags & specialMask) != 0; }

    int32 keyCode;
    String characters;
    float width;
    float height;
    uint32 flags;
    std::unique_ptr<Button> button;   // given by the keyboard
};

class QKVKeyLayout
{
public:
    // 1 and 2 give the one stored table; any other value gives no keys.
    enum StoredLayout : int
    {
        storedLayout1 = 1,
        storedLayout2 = 2
    };

    // Codes of the keys that have no character code of their own.
    enum OwnKeyCodes : int
    {
        codeEGrave = 16384,
        codeCaps   = 16385,
        codeOGrave = 16386,
        codeAGrave = 16387,
        codeUGrave = 16388,
        codeShift  = 16389,
        codeAlt    = 16391
    };

    explicit QKVKeyLayout (StoredLayout stored);
    ~QKVKeyLayout();

    void uSizeUpdate();
    void ukSizeUpDate (Rectangle<int> bounds);

    OwnedArray<QKVKeyCnf, CriticalSection> keys;
    float uWidth = 0.0f;
    float uHeight = 0.0f;
    float ukWidth = 0.0f;
    float ukHeight = 0.0f;
};

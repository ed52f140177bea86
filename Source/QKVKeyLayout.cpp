/*
 * Builds the key table of the on-screen keyboard and measures it in key units. Each key carries a
 * key code, a label or four characters, a size in units and flags; a rowEnd flag closes a row.
 * Both stored layouts get the same five-row table, and any other choice leaves the layout empty.
 * uSizeUpdate gives the size of the whole table in units. ukSizeUpDate turns a pixel rectangle
 * into the size of one unit and must run before the keys are placed.
 */
#include "QKVKeyLayout.h"

QKVKeyCnf::QKVKeyCnf (int code, const String& text, float w, float h, unsigned f)
    : keyCode (code), characters (text), width (w), height (h), flags (f)
{
}

namespace
{
    // A character key's four characters, from their code points (plain, shifted, Alt,
    // Shift and Alt), so that no glyph depends on how this file is read.
    String fourChars (juce_wchar plain, juce_wchar shifted, juce_wchar alt, juce_wchar shiftAlt)
    {
        // The trailing 0 ends the UTF-32 text, so each of the four combinations gets one
        // character, in the order given, at index 0 to 3.
        const juce_wchar text[] = { plain, shifted, alt, shiftAlt, 0 };
        return String (CharPointer_UTF32 (text));
    }

    struct CharKey
    {
        juce_wchar c[4];
        int keyCode;   // 0: the code of the plain character
        uint32 flags;
    };

    void addCharKeys (OwnedArray<QKVKeyCnf, CriticalSection>& keys, std::initializer_list<CharKey> row)
    {
        // Every character key is one unit square and takes the code of its plain character, unless
        // the entry names another code.
        for (auto& k : row)
            keys.add (new QKVKeyCnf (k.keyCode != 0 ? k.keyCode : (int) k.c[0],
                                     fourChars (k.c[0], k.c[1], k.c[2], k.c[3]), 1.0f, 1.0f, k.flags));
    }

    // Filled at run time: JUCE's key codes are constants of another translation unit.
    void addStoredTable (OwnedArray<QKVKeyCnf, CriticalSection>& keys)
    {
        using K = QKVKeyCnf;
        using L = QKVKeyLayout;

        // Row 1
        keys.add (new K (KeyPress::escapeKey, "Esc", 1.0f, 1.0f, K::escapeKey));
        addCharKeys (keys, {
            { { 0x5c, 0x7c, 0x60, 0x131 }, 0, 0 },          // \ | ` dotless i
            { { '1', '!', 0xab, 0xbb }, 0, 0 },
            { { '2', '"', 0x201c, 0x201d }, 0, 0 },
            { { '3', 0xa3, 0x2018, 0x2019 }, 0, 0 },
            { { '4', '$', 0xa5, 0xa2 }, 0, 0 },
            { { '5', '%', '~', 0x2030 }, 0, 0 },
            { { '6', '&', 0x2039, 0x203a }, 0, 0 },
            { { '7', '/', 0xf7, 0x2044 }, 0, 0 },
            { { '8', '(', 0xb4, 0xf8ff }, 0, 0 },
            { { '9', ')', '`', ' ' }, 0, 0 },
            { { '0', '=', 0x2260, 0x2248 }, 0, 0 },
            { { '\'', '?', 0xa1, 0xbf }, '?', 0 },
            { { 0xec, '^', 0x2c6, 0xb1 }, '^', 0 } });
        keys.add (new K (KeyPress::backspaceKey, "BkSp", 1.0f, 1.0f, K::backspaceKey | K::rowEnd));

        // Row 2
        keys.add (new K (KeyPress::tabKey, "Tab", 1.5f, 1.0f, K::tabKey));
        addCharKeys (keys, {
            { { 'q', 'Q', 0x201e, 0x201a }, 0, 0 },
            { { 'w', 'W', 0x3a9, 0xc0 }, 0, 0 },
            { { 'e', 'E', 0x20ac, 0xc8 }, 0, 0 },
            { { 'r', 'R', 0xae, 0xcc }, 0, 0 },
            { { 't', 'T', 0x2122, 0xd2 }, 0, 0 },
            { { 'y', 'Y', 0xe6, 0xc6 }, 0, 0 },
            { { 'u', 'U', 0xa8, 0xd9 }, 0, 0 },
            { { 'i', 'I', 0x153, 0x152 }, 0, 0 },
            { { 'o', 'O', 0xf8, 0xd8 }, 0, 0 },
            { { 'p', 'P', 0x3c0, 0x220f }, 0, 0 },
            { { 0xe8, 0xe9, '[', '{' }, L::codeEGrave, 0 },
            { { '+', '*', ']', '}' }, 0, 0 } });
        // An invisible half-unit spacer brings row 2 to 14 units. The two-unit-high Return key
        // then sits at units 14 to 15, just past the end of row 3, which is 14 units wide.
        keys.add (new K (KeyPress::returnKey, "    ", 0.5f, 1.0f, K::hidden));
        keys.add (new K (KeyPress::returnKey, "Ret", 1.0f, 2.0f, K::returnKey | K::rowEnd));

        // Row 3
        keys.add (new K (L::codeCaps, "Caps", 2.0f, 1.0f, K::capsKey));
        addCharKeys (keys, {
            { { 'a', 'A', 0xe5, 0xc5 }, 0, 0 },
            { { 's', 'S', 0xdf, 0xaf }, 0, 0 },
            { { 'd', 'D', 0x2202, 0x2d8 }, 0, 0 },
            { { 'f', 'F', 0x192, 0x2d9 }, 0, 0 },
            { { 'g', 'G', 0x221e, 0x2da }, 0, 0 },
            { { 'h', 'H', 0x2206, 0xb8 }, 0, 0 },
            { { 'j', 'J', 0xaa, 0x2dd }, 0, 0 },
            { { 'k', 'K', 0xba, 0x2db }, 0, 0 },
            { { 'l', 'L', 0xac, 0x2c7 }, 0, 0 },
            { { 0xf2, 0xe7, '@', 0xc7 }, L::codeOGrave, 0 },
            { { 0xe0, 0xb0, '#', 0x221e }, L::codeAGrave, 0 },
            { { 0xf9, 0xa7, 0xb6, 0x25ca }, L::codeUGrave, K::rowEnd } });

        // Row 4
        keys.add (new K (L::codeShift, "Shift", 1.3f, 1.0f, K::shiftKey));
        addCharKeys (keys, {
            { { '<', '>', 0x2264, 0x2265 }, 0, 0 },
            { { 'z', 'Z', 0x2211, ' ' }, 0, 0 },
            { { 'x', 'X', 0x2020, 0x2021 }, 0, 0 },
            { { 'c', 'C', 0xa9, 0xc1 }, 0, 0 },
            { { 'v', 'V', 0x221a, 0xc9 }, 0, 0 },
            { { 'b', 'B', 0x222b, 0xcd }, 0, 0 },
            { { 'n', 'N', 0x2dc, 0xd3 }, 0, 0 },
            { { 'm', 'M', 0xb5, 0xda }, 0, 0 },
            { { ',', ';', 0x2026, ' ' }, 0, 0 },
            { { '.', ':', 0x2022, 0xb7 }, 0, 0 },
            { { '-', '_', 0x2013, 0x2014 }, 0, 0 } });
        keys.add (new K (L::codeShift, "Shift", 2.7f, 1.0f, K::shiftKey | K::rowEnd));

        // Row 5
        keys.add (new K (L::codeAlt, "Alt", 1.5f, 1.0f, K::altKey));
        // Four spaces, so whichever of the four characters the keyboard picks is a space.
        keys.add (new K (' ', "    ", 12.0f, 1.0f, 0));
        keys.add (new K (L::codeAlt, "Alt", 1.5f, 1.0f, K::altKey | K::rowEnd));
    }
}

QKVKeyLayout::QKVKeyLayout (StoredLayout stored)
{
    // Both stored layouts share this table. Any other value leaves keys empty, and both unit sizes
    // below stay 0.
    if (stored == storedLayout1 || stored == storedLayout2)
        addStoredTable (keys);

    uSizeUpdate();
}

QKVKeyLayout::~QKVKeyLayout()
{
    // The array owns its keys, so clearing it deletes them, and with them each key's button.
    keys.clear();
}

void QKVKeyLayout::uSizeUpdate()
{
    // Width is the widest row and height the sum of the row heights. In the stored table every row
    // is 15 units except row 3, which is 14; row 1, for example, is Esc, 13 character keys and
    // BkSp. Each row starts with a one-unit-high key, giving 15 by 5.
    uWidth = 0.0f;
    uHeight = 0.0f;

    bool rowStart = true;
    float rowWidth = 0.0f;

    for (auto* key : keys)
    {
        if (rowStart)
        {
            // The first key of a row decides the row's height.
            rowWidth = key->width;
            uHeight += key->height;
            rowStart = false;
        }
        else
        {
            rowWidth += key->width;
        }

        // Keys after the last rowEnd count toward the height but not the width.
        if ((key->flags & QKVKeyCnf::rowEnd) != 0)
        {
            uWidth = jmax (uWidth, rowWidth);
            rowStart = true;
        }
    }
}

void QKVKeyLayout::ukSizeUpDate (Rectangle<int> bounds)
{
    // A layout without keys has no units to divide by.
    ukWidth = uWidth > 0.0f ? (float) bounds.getWidth() / uWidth : 0.0f;
    // For the stored table at 800 by 240, 800 / 15 gives 53.3 px per unit across and 240 / 5 gives
    // 48 px down.
    ukHeight = uHeight > 0.0f ? (float) bounds.getHeight() / uHeight : 0.0f;
}

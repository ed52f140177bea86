// The on-screen keyboard's key table and layout, built headless, and its key presses
// typed into a real text editor.
#include <gtest/gtest.h>
#include "QKTextEditor.h"
#include "QKVKey.h"
#include "TestSupport.h"

#include <vector>

namespace
{
    // Appends each code point in order, so captions with non-ASCII characters can be written as
    // numbers; an empty list gives an empty String.
    String chars (std::initializer_list<juce_wchar> cps)
    {
        String s;
        for (auto c : cps)
            s += String::charToString (c);
        return s;
    }

    // Row and 1-based key of the stored table.
    QKVKeyCnf* keyAt (QKVKeyLayout& layout, int row, int key)
    {
        // Rows count from 1, and k is raised before the compare, so keys also count from 1. A
        // rowEnd key resets k, so the key after it is the next row's key 1; with rows of 15, the
        // 16th stored key is row 2, key 1. A key past a row's end, such as row 1 key 16, never
        // matches, and the result is null.
        int r = 1, k = 0;
        for (auto* cnf : layout.keys)
        {
            ++k;
            if (r == row && k == key)
                return cnf;
            if ((cnf->flags & QKVKeyCnf::rowEnd) != 0)
            {
                ++r;
                k = 0;
            }
        }
        return nullptr;
    }

    // Because of short-circuiting, nth only counts down on a match. With nth 0 the first matching
    // key is returned; with nth 1 the first match uses up the count and the second is returned.
    // Null if there are fewer matches.
    QKVKeyCnf* keyWith (QKVKeyLayout& layout, const String& characters, int nth = 0)
    {
        for (auto* cnf : layout.keys)
            if (cnf->characters == characters && nth-- == 0)
                return cnf;
        return nullptr;
    }
}

// Counts the keys and sums the unit widths row by row, closing a row at each key flagged rowEnd.
// Rows 1, 2, 4 and 5 come to 15 units. Row 3 comes to 14 (Caps 2 plus twelve 1-unit keys), which
// leaves room for row 2's Return key: it is two rows high, and its rectangle in
// KeyRectanglesFromTheUnitSizes reaches down into row 3.
TEST (VKeyLayout, StoredTableHas59KeysInRowsOf15_15_13_13_3)
{
    QKVKeyLayout layout (QKVKeyLayout::storedLayout1);
    ASSERT_EQ (layout.keys.size(), 59);

    std::vector<int> rowSizes;
    std::vector<float> rowWidths;
    int n = 0;
    float w = 0.0f;
    for (auto* k : layout.keys)
    {
        ++n;
        w += k->width;
        if ((k->flags & QKVKeyCnf::rowEnd) != 0)
        {
            rowSizes.push_back (n);
            rowWidths.push_back (w);
            n = 0;
            w = 0.0f;
        }
    }
    // n is zero here only if the last stored key carries rowEnd; otherwise the keys after the last
    // row end would never be pushed into rowSizes.
    EXPECT_EQ (n, 0) << "the last key ends its row";
    EXPECT_EQ (rowSizes, (std::vector<int> { 15, 15, 13, 13, 3 }));
    ASSERT_EQ (rowWidths.size(), 5u);
    // Row 2 is Tab 1.5 + twelve 1-unit keys + the 0.5 spacer + Ret 1.0 = 15. Row 4 is 1.3 + 11 +
    // 2.7 = 15. EXPECT_NEAR allows for float rounding in sums such as these.
    const float expected[] = { 15.0f, 15.0f, 14.0f, 15.0f, 15.0f };
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR (rowWidths[i], expected[i], 1e-5f) << "row " << i + 1;

    // uWidth is the widest closed row, 15. uHeight is the sum of the first key's height in each
    // row: five rows whose first keys are 1 high give 5.
    EXPECT_EQ (layout.uWidth, 15.0f);
    EXPECT_EQ (layout.uHeight, 5.0f);

    // The unit width is 800 / 15 ≈ 53.33 and the unit height is 240 / 5 = 48; the rectangle's
    // origin of 10, 20 plays no part in them.
    layout.ukSizeUpDate ({ 10, 20, 800, 240 });
    EXPECT_FLOAT_EQ (layout.ukWidth, 800.0f / 15.0f);
    EXPECT_FLOAT_EQ (layout.ukHeight, 48.0f);
}

TEST (VKeyLayout, TellingRowsAsTheTableGivesThem)
{
    QKVKeyLayout layout (QKVKeyLayout::storedLayout1);

    // Expected code, size and exact flags for the keys that break the plain-key rule checked in
    // the next test; flags are compared as whole values, not bit by bit.
    struct Row { int row, key; String characters; int code; float width, height; uint32 flags; };
    const Row rows[] = {
        { 1, 1,  "Esc", KeyPress::escapeKey, 1.0f, 1.0f, 0x08 },
        { 1, 13, chars ({ '\'', '?', 0xa1, 0xbf }), 63, 1.0f, 1.0f, 0 },
        { 1, 14, chars ({ 0xec, '^', 0x2c6, 0xb1 }), 94, 1.0f, 1.0f, 0 },
        { 1, 15, "BkSp", KeyPress::backspaceKey, 1.0f, 1.0f, 0x210 },
        { 2, 1,  "Tab", KeyPress::tabKey, 1.5f, 1.0f, 0x20 },
        { 2, 12, chars ({ 0xe8, 0xe9, '[', '{' }), 16384, 1.0f, 1.0f, 0 },
        { 2, 14, "    ", KeyPress::returnKey, 0.5f, 1.0f, 0x100 },
        { 2, 15, "Ret", KeyPress::returnKey, 1.0f, 2.0f, 0x240 },
        { 3, 1,  "Caps", 16385, 2.0f, 1.0f, 0x80 },
        { 3, 11, chars ({ 0xf2, 0xe7, 0x40, 0xc7 }), 16386, 1.0f, 1.0f, 0 },
        { 3, 12, chars ({ 0xe0, 0xb0, '#', 0x221e }), 16387, 1.0f, 1.0f, 0 },
        { 3, 13, chars ({ 0xf9, 0xa7, 0xb6, 0x25ca }), 16388, 1.0f, 1.0f, 0x200 },
        { 4, 1,  "Shift", 16389, 1.3f, 1.0f, 0x01 },
        { 4, 13, "Shift", 16389, 2.7f, 1.0f, 0x201 },
        { 5, 1,  "Alt", 16391, 1.5f, 1.0f, 0x04 },
        { 5, 2,  "    ", 32, 12.0f, 1.0f, 0 },
        { 5, 3,  "Alt", 16391, 1.5f, 1.0f, 0x204 },
    };

    for (auto& r : rows)
    {
        // A null key means the table has fewer keys in that row than expected, so ASSERT stops
        // this test before the dereference below.
        auto* k = keyAt (layout, r.row, r.key);
        ASSERT_NE (k, nullptr) << r.row << "/" << r.key;
        EXPECT_EQ (k->characters, r.characters) << r.row << "/" << r.key;
        EXPECT_EQ (k->keyCode, r.code) << r.row << "/" << r.key;
        EXPECT_EQ (k->width, r.width) << r.row << "/" << r.key;
        EXPECT_EQ (k->height, r.height) << r.row << "/" << r.key;
        EXPECT_EQ (k->flags, r.flags) << r.row << "/" << r.key;
    }

    // No Ctrl key, and no key uses the code 16390.
    for (auto* k : layout.keys)
    {
        EXPECT_EQ (k->flags & QKVKeyCnf::ctrlKey, 0u);
        EXPECT_NE (k->keyCode, 16390);
    }
}

TEST (VKeyLayout, CharacterKeysCarryFourCharactersAndThePlainOnesCode)
{
    QKVKeyLayout layout (QKVKeyLayout::storedLayout1);

    // Every key outside the telling rows: width 1, height 1, flags 0, code of its first character.
    const std::vector<std::pair<int, int>> telling {
        { 1, 1 }, { 1, 13 }, { 1, 14 }, { 1, 15 }, { 2, 1 }, { 2, 12 }, { 2, 14 }, { 2, 15 },
        { 3, 1 }, { 3, 11 }, { 3, 12 }, { 3, 13 }, { 4, 1 }, { 4, 13 }, { 5, 1 }, { 5, 2 }, { 5, 3 } };
    // Row lengths as proven in the first test; keyAt is walked over every position, skipping the
    // 17 listed ones.
    const int rowLen[] = { 15, 15, 13, 13, 3 };
    int plain = 0;
    for (int row = 1; row <= 5; ++row)
        for (int key = 1; key <= rowLen[row - 1]; ++key)
        {
            if (std::find (telling.begin(), telling.end(), std::make_pair (row, key)) != telling.end())
                continue;
            auto* k = keyAt (layout, row, key);
            ASSERT_NE (k, nullptr);
            ++plain;
            EXPECT_EQ (k->characters.length(), 4) << row << "/" << key;
            // The plain key's code is its first character's code point: row 1 key 2 starts with
            // backslash, 0x5c, so its code is 92, as checked below.
            EXPECT_EQ (k->keyCode, (int) k->characters[0]) << row << "/" << key;
            EXPECT_EQ (k->width, 1.0f);
            EXPECT_EQ (k->height, 1.0f);
            EXPECT_EQ (k->flags, 0u);
        }
    // 59 stored keys minus the 17 listed positions leaves 42 plain keys.
    EXPECT_EQ (plain, 59 - 17);

    // A sample written out by code point, one per row, and the ones the prose describes.
    const String expected[] = {
        chars ({ 0x5c, 0x7c, 0x60, 0x131 }), chars ({ '2', '"', 0x201c, 0x201d }),
        chars ({ '8', '(', 0xb4, 0xf8ff }), chars ({ '9', ')', '`', ' ' }),
        chars ({ '1', '!', 0xab, 0xbb }), chars ({ '0', '=', 0x2260, 0x2248 }),
        chars ({ 'w', 'W', 0x3a9, 0xc0 }), chars ({ 'e', 'E', 0x20ac, 0xc8 }), chars ({ '+', '*', ']', '}' }),
        chars ({ 'a', 'A', 0xe5, 0xc5 }), chars ({ 'l', 'L', 0xac, 0x2c7 }),
        chars ({ '<', '>', 0x2264, 0x2265 }), chars ({ 'z', 'Z', 0x2211, ' ' }), chars ({ 'c', 'C', 0xa9, 0xc1 }),
        chars ({ 'm', 'M', 0xb5, 0xda }), chars ({ ',', ';', 0x2026, ' ' }), chars ({ '.', ':', 0x2022, 0xb7 }),
        chars ({ '-', '_', 0x2013, 0x2014 }) };
    // keyWith matches the whole four-character text, so each sample checks all four characters in
    // their order, not just that they appear somewhere.
    for (auto& e : expected)
        EXPECT_NE (keyWith (layout, e), nullptr) << e;

    auto* backslash = keyAt (layout, 1, 2);
    ASSERT_NE (backslash, nullptr);
    EXPECT_EQ (backslash->keyCode, 92);
    // These are the ASCII codes of '<', '+', ',' and '-', the first characters of samples above,
    // which ties each sample to its row and key.
    EXPECT_EQ (keyAt (layout, 4, 2)->keyCode, 60);
    EXPECT_EQ (keyAt (layout, 2, 13)->keyCode, 43);
    EXPECT_EQ (keyAt (layout, 4, 10)->keyCode, 44);
    EXPECT_EQ (keyAt (layout, 4, 12)->keyCode, 45);
}

TEST (VKeyLayout, StoredLayoutChoices)
{
    // Only characters, codes and flags are compared; widths and heights of the second layout may
    // differ.
    QKVKeyLayout one (QKVKeyLayout::storedLayout1), two (QKVKeyLayout::storedLayout2);
    ASSERT_EQ (two.keys.size(), one.keys.size());
    for (int i = 0; i < one.keys.size(); ++i)
    {
        EXPECT_EQ (two.keys[i]->characters, one.keys[i]->characters);
        EXPECT_EQ (two.keys[i]->keyCode, one.keys[i]->keyCode);
        EXPECT_EQ (two.keys[i]->flags, one.keys[i]->flags);
    }

    // Values outside the named choices give an empty layout whose unit sizes stay zero.
    for (int v : { 0, 3 })
    {
        QKVKeyLayout none ((QKVKeyLayout::StoredLayout) v);
        EXPECT_EQ (none.keys.size(), 0) << v;
        EXPECT_EQ (none.uWidth, 0.0f);
        EXPECT_EQ (none.uHeight, 0.0f);
        none.ukSizeUpDate ({ 0, 0, 800, 240 });   // nothing to divide by; must not trap
    }
}

TEST (VKeyLayout, OnlyTheFirstKeyDecidesARowsHeightAndAnOpenLastRowHasNoWidth)
{
    QKVKeyLayout layout ((QKVKeyLayout::StoredLayout) 0);
    // Row 1: a tall first key, then a plain one; row 2 (no row end): 20 units wide.
    layout.keys.add (new QKVKeyCnf ('a', "aAaA", 2.0f, 2.0f, 0));
    layout.keys.add (new QKVKeyCnf ('b', "bBbB", 3.0f, 1.0f, QKVKeyCnf::rowEnd));
    layout.keys.add (new QKVKeyCnf ('c', "cCcC", 1.0f, 1.0f, 0));
    layout.keys.add (new QKVKeyCnf ('d', "dDdD", 19.0f, 3.0f, 0));
    // Row 1 is 2 + 3 = 5 units wide. Row 2 has no rowEnd, so its 1 + 19 = 20 units never count
    // toward uWidth. uHeight is row 1's first key (2) plus row 2's first key (1) = 3; the 3-high
    // key 'd' is ignored.
    layout.uSizeUpdate();
    EXPECT_EQ (layout.uWidth, 5.0f);
    EXPECT_EQ (layout.uHeight, 3.0f);

    // A short first key, a tall second one: one unit.
    QKVKeyLayout other ((QKVKeyLayout::StoredLayout) 0);
    other.keys.add (new QKVKeyCnf ('a', "aAaA", 1.0f, 1.0f, 0));
    other.keys.add (new QKVKeyCnf ('b', "bBbB", 1.0f, 2.0f, QKVKeyCnf::rowEnd));
    // The second key's height of 2 is ignored, since only the first key of the row sets its
    // height.
    other.uSizeUpdate();
    EXPECT_EQ (other.uWidth, 2.0f);
    EXPECT_EQ (other.uHeight, 1.0f);
}

//==============================================================================
namespace
{
    // Expected integer bounds and visibility of one key's button.
    struct KeyRect { int row, key; Rectangle<int> bounds; bool visible; };

    // Each key config owns its button; returns null when the layout has no key at that position.
    Button* buttonAt (QKVKey& vk, int row, int key)
    {
        auto* k = keyAt (*vk.layout, row, key);
        return k != nullptr ? k->button.get() : nullptr;
    }
}

TEST (VKey, KeyRectanglesFromTheUnitSizes)
{
    // With a null editor the keyboard still builds itself at 800 by 240, with one child button per
    // stored key, the hidden spacer included.
    QKVKey vk (nullptr);
    EXPECT_EQ (vk.getWidth(), 800);
    EXPECT_EQ (vk.getHeight(), 240);
    EXPECT_FLOAT_EQ (vk.layout->ukWidth, 800.0f / 15.0f);
    EXPECT_FLOAT_EQ (vk.layout->ukHeight, 48.0f);
    EXPECT_EQ (vk.getNumChildComponents(), 59);

    // Worked numbers: Tab spans 1.5 × 53.33 = 80 px and shows at x 2, width 74. The space bar
    // starts 80 px in and shows at x 82, width 634 for 12 units (640 px). Return is two 48 px
    // rows, 96 px, and shows 91 high. So each button sits about 2 px inside its unit cell and is a
    // few pixels smaller than it.
    const KeyRect rects[] = {
        { 1, 1,  { 2, 2, 48, 43 }, true },       // Escape
        { 2, 15, { 749, 50, 48, 91 }, true },    // Return, two rows high
        { 5, 2,  { 82, 194, 634, 43 }, true },   // space bar
        { 1, 15, { 749, 2, 48, 43 }, true },     // backspace
        { 2, 1,  { 2, 50, 74, 43 }, true },      // Tab, 1.5 units
        { 2, 2,  { 82, 50, 48, 43 }, true },     // q after Tab
        { 2, 14, { 722, 50, 21, 43 }, false },   // the hidden spacer
        { 3, 1,  { 2, 98, 101, 43 }, true },     // Caps, 2 units
        { 4, 13, { 658, 146, 138, 43 }, true },  // right Shift, 2.7 units
        { 5, 3,  { 722, 194, 74, 43 }, true },   // right Alt
    };
    for (auto& r : rects)
    {
        auto* b = buttonAt (vk, r.row, r.key);
        ASSERT_NE (b, nullptr);
        EXPECT_EQ (b->getBounds(), r.bounds) << r.row << "/" << r.key;
        EXPECT_EQ (b->isVisible(), r.visible) << r.row << "/" << r.key;
        EXPECT_EQ (b->getParentComponent(), &vk);
    }

    // resized leaves the places computed for 800 by 240.
    vk.setSize (400, 120);
    EXPECT_EQ (buttonAt (vk, 5, 2)->getBounds(), Rectangle<int> (82, 194, 634, 43));

    // The panel is dark brown.
    vk.setSize (800, 240);
    // Pixel 1,1 lies in the 2 px margin before Escape, and 799,239 lies past right Alt's right
    // edge at 796 and its bottom at 237, so both sample the panel's own fill.
    const auto img = vk.createComponentSnapshot (vk.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (img.getPixelAt (1, 1).getARGB(), 0xff554a42u);
    EXPECT_EQ (img.getPixelAt (799, 239).getARGB(), 0xff554a42u);
}

TEST (VKey, CaptionsAndColoursFollowTheModifiers)
{
    QKVKey vk (nullptr);
    auto* a = keyWith (*vk.layout, chars ({ 'a', 'A', 0xe5, 0xc5 }));
    auto* caps = keyAt (*vk.layout, 3, 1);
    auto* shift = keyAt (*vk.layout, 4, 1);
    auto* shift2 = keyAt (*vk.layout, 4, 13);
    auto* alt = keyAt (*vk.layout, 5, 1);
    ASSERT_TRUE (a && caps && shift && shift2 && alt);

    // Modifier state is shown by each button's fill colour: lightgrey while on, darkgrey while
    // off.
    auto colour = [] (QKVKeyCnf* k) { return k->button->findColour (TextButton::buttonColourId); };

    // A character key's caption is the character the current modifiers select, its first with
    // none; special keys show their name.
    EXPECT_EQ (a->button->getButtonText(), "a");
    EXPECT_EQ (caps->button->getButtonText(), "Caps");
    EXPECT_EQ (keyAt (*vk.layout, 1, 15)->button->getButtonText(), "BkSp");
    EXPECT_EQ (keyAt (*vk.layout, 2, 15)->button->getButtonText(), "Ret");
    EXPECT_EQ (colour (caps), Colours::darkgrey);

    vk.sendKeyEvent (caps);
    EXPECT_TRUE (vk.capsOn);
    EXPECT_EQ (a->button->getButtonText(), "A");
    EXPECT_EQ (caps->button->getButtonText(), "Caps");
    EXPECT_EQ (colour (caps), Colours::lightgrey);

    vk.sendKeyEvent (alt);
    // With Caps and Alt both on, the caption is the key's fourth character.
    EXPECT_EQ (a->button->getButtonText(), String::charToString (0xc5));
    EXPECT_EQ (colour (alt), Colours::lightgrey);
    EXPECT_EQ (colour (keyAt (*vk.layout, 5, 3)), Colours::lightgrey) << "both Alt keys show the one state";
    // Pressing a toggled modifier again turns it off, so the caption returns to the first
    // character.
    vk.sendKeyEvent (caps);
    vk.sendKeyEvent (alt);
    EXPECT_EQ (a->button->getButtonText(), "a");

    // Pressing the right Shift lights both Shift keys, so state is kept per modifier, not per
    // button.
    vk.sendKeyEvent (shift2);
    EXPECT_TRUE (vk.shiftOn);
    EXPECT_EQ (colour (shift), Colours::lightgrey);
    EXPECT_EQ (colour (shift2), Colours::lightgrey);
}

namespace
{
    // A keyboard whose key presses a real text editor takes, as its owner would wire it.
    struct TypingFixture
    {
        // A layout may be passed in for a table with an added key; otherwise the keyboard builds
        // its default one.
        TypingFixture (std::unique_ptr<QKVKeyLayout> layout = nullptr)
        {
            editor.setMultiLine (false);
            vk = layout != nullptr ? std::make_unique<QKVKey> (&editor, std::move (layout))
                                   : std::make_unique<QKVKey> (&editor);
            // Records each press and its target before handing it to the editor's keyPressed, so a
            // test can check both the KeyPress sent and the text it produced.
            vk->onKeyPress = [this] (TextEditor* target, const KeyPress& press)
            {
                presses.push_back (press);
                targets.push_back (target);
                target->keyPressed (press);
            };
        }

        // Takes the first key in stored order whose text matches exactly. "Shift" and "Alt"
        // therefore reach the left keys, and "    " would reach the hidden spacer before the space
        // bar.
        void press (const String& what)
        {
            // Names of special keys, or a key's four characters.
            for (auto* k : vk->layout->keys)
                if (k->characters == what)
                {
                    vk->sendKeyEvent (k);
                    return;
                }
            // FAIL is fatal and returns from press only, so the calling test goes on with its next
            // step.
            FAIL() << "no key " << what;
        }

        TextEditor editor { "target" };
        std::unique_ptr<QKVKey> vk;
        std::vector<KeyPress> presses;
        std::vector<TextEditor*> targets;
    };

    // Full four-character texts, used to find these letter keys.
    const String aKey = chars ({ 'a', 'A', 0xe5, 0xc5 });
    const String eKey = chars ({ 'e', 'E', 0x20ac, 0xc8 });
    const String bKey = chars ({ 'b', 'B', 0x222b, 0xcd });

    // Inserting before the last key puts Ctrl between the space bar and the right Alt, so row 5
    // becomes 1.5 + 12 + 1 + 1.5 = 16 units; uSizeUpdate must run again to take that in.
    std::unique_ptr<QKVKeyLayout> layoutWithCtrl()
    {
        auto layout = std::make_unique<QKVKeyLayout> (QKVKeyLayout::storedLayout1);
        layout->keys.insert (layout->keys.size() - 1, new QKVKeyCnf (16390, "Ctrl", 1.0f, 1.0f, QKVKeyCnf::ctrlKey));
        layout->uSizeUpdate();
        return layout;
    }
}

TEST (VKey, KeySequencesTypeIntoARealEditor)
{
    // mods of -1 marks a modifier key, which must send nothing; other steps give the expected
    // character, key code and raw modifier flags of the KeyPress sent.
    struct Step { String key; juce_wchar character; int keyCode; int mods; };
    struct Case { const char* name; bool withCtrl; std::vector<Step> steps; String text; };

    // The key code stays the plain character while the text character follows the modifiers. Under
    // Caps, 'a' is sent as 'A' with shift, and Shift pressed under Caps still gives capitals. In
    // the Ctrl case, "ab" is selected whole by Ctrl+A and replaced by b, leaving "b".
    const int shift = ModifierKeys::shiftModifier, alt = ModifierKeys::altModifier, ctrl = ModifierKeys::ctrlModifier;
    const std::vector<Case> cases {
        { "plain", false, { { aKey, 'a', 'a', 0 }, { bKey, 'b', 'b', 0 } }, "ab" },
        { "Shift is one-shot", false,
          { { "Shift", 0, 0, -1 }, { aKey, 'A', 'a', shift }, { aKey, 'a', 'a', 0 } }, "Aa" },
        { "Caps stays, Shift under Caps still capitals", false,
          { { "Caps", 0, 0, -1 }, { aKey, 'A', 'a', shift }, { "Shift", 0, 0, -1 }, { aKey, 'A', 'a', shift },
            { bKey, 'B', 'b', shift }, { "Caps", 0, 0, -1 }, { bKey, 'b', 'b', 0 } }, "AABb" },
        { "Alt and Shift", false,
          { { "Alt", 0, 0, -1 }, { "Shift", 0, 0, -1 }, { eKey, 0xc8, 'e', shift | alt }, { eKey, 'e', 'e', 0 } },
          String::charToString (0xc8) + "e" },
        { "Alt alone", false, { { "Alt", 0, 0, -1 }, { eKey, 0x20ac, 'e', alt } }, String::charToString (0x20ac) },
        { "a modifier pressed twice is off again", false,
          { { "Shift", 0, 0, -1 }, { "Shift", 0, 0, -1 }, { aKey, 'a', 'a', 0 } }, "a" },
        { "Backspace", false,
          { { aKey, 'a', 'a', 0 }, { bKey, 'b', 'b', 0 }, { "BkSp", 0, KeyPress::backspaceKey, 0 } }, "a" },
        { "Backspace under Caps carries Shift", false,
          { { aKey, 'a', 'a', 0 }, { "Caps", 0, 0, -1 }, { "BkSp", 0, KeyPress::backspaceKey, shift } }, "" },
        { "Ctrl+A selects all, then b replaces it", true,
          { { aKey, 'a', 'a', 0 }, { bKey, 'b', 'b', 0 }, { "Ctrl", 0, 0, -1 }, { aKey, 'a', 'a', ctrl },
            { bKey, 'b', 'b', 0 } }, "b" },
        { "Ctrl is one-shot: Ctrl+A, Backspace empties", true,
          { { aKey, 'a', 'a', 0 }, { eKey, 'e', 'e', 0 }, { "Ctrl", 0, 0, -1 }, { aKey, 'a', 'a', ctrl },
            { "BkSp", 0, KeyPress::backspaceKey, 0 } }, "" },
        { "space bar", false, { { aKey, 'a', 'a', 0 }, { "    ", ' ', ' ', 0 }, { aKey, 'a', 'a', 0 } }, "a a" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TypingFixture f (c.withCtrl ? layoutWithCtrl() : nullptr);
        size_t sent = 0;
        for (auto& s : c.steps)
        {
            // The hidden spacer shares the space bar's text; take the visible one.
            if (s.key == "    ")
                f.vk->sendKeyEvent (f.vk->layout->keys[f.vk->layout->keys.size() - 2]);
            else
                f.press (s.key);

            if (s.mods < 0)
            {
                EXPECT_EQ (f.presses.size(), sent) << "a modifier key sends nothing";
                continue;
            }
            // ASSERT, because presses.back() below must be the press this step sent.
            ASSERT_EQ (f.presses.size(), sent + 1) << s.key;
            const auto& p = f.presses.back();
            EXPECT_EQ (p.getTextCharacter(), s.character) << s.key;
            EXPECT_EQ (p.getKeyCode(), s.keyCode) << s.key;
            EXPECT_EQ (p.getModifiers().getRawFlags(), s.mods) << s.key;
            EXPECT_EQ (f.targets.back(), &f.editor);
            ++sent;
        }
        EXPECT_EQ (f.editor.getText(), c.text);
        // capsOn is not checked, since Caps is a lasting toggle rather than a one-shot modifier.
        EXPECT_FALSE (f.vk->shiftOn || f.vk->ctrlOn || f.vk->altOn) << "one-shot modifiers are spent";
    }
}

TEST (VKey, SpecialKeysSendJuceKeyCodesWithNoCharacter)
{
    TypingFixture f;
    // Each name is the exact text of its key; press picks the first such key in stored order.
    for (auto name : { "Esc", "Tab", "Ret", "BkSp" })
        f.press (name);
    ASSERT_EQ (f.presses.size(), 4u);
    const int codes[] = { KeyPress::escapeKey, KeyPress::tabKey, KeyPress::returnKey, KeyPress::backspaceKey };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (f.presses[i].getKeyCode(), codes[i]);
        // Special keys carry no text character, only their key code.
        EXPECT_EQ (f.presses[i].getTextCharacter(), 0);
    }
    // The JUCE constants, not another platform's numbers.
    EXPECT_TRUE (f.presses[3] == KeyPress (KeyPress::backspaceKey));
    EXPECT_TRUE (f.presses[2] == KeyPress (KeyPress::returnKey));
}

TEST (VKey, ButtonsClickedWithTheMessageLoopPumpedAndTheHiddenKeyNeverShown)
{
    TypingFixture f;
    auto* a = keyWith (*f.vk->layout, aKey);
    auto* shift = keyAt (*f.vk->layout, 4, 1);
    // triggerClick delivers asynchronously, so nothing reaches the editor until the posted
    // messages are handled; the one-shot Shift then gives "A" for the first click and "a" for the
    // second.
    shift->button->triggerClick();
    a->button->triggerClick();
    a->button->triggerClick();
    ASSERT_TRUE (qktest::handlePostedMessages());   // all three clicks handled
    EXPECT_EQ (f.editor.getText(), "Aa");

    auto* spacer = keyAt (*f.vk->layout, 2, 14);
    EXPECT_FALSE (spacer->button->isVisible());
}

TEST (VKey, WithoutACallbackALetterStillSpendsTheOneShotModifiers)
{
    // No editor and no onKeyPress callback: the letter sends nothing, yet the modifier state is
    // still updated.
    QKVKey vk (nullptr);
    auto* shift = keyAt (*vk.layout, 4, 1);
    auto* alt = keyAt (*vk.layout, 5, 1);
    auto* caps = keyAt (*vk.layout, 3, 1);
    vk.sendKeyEvent (caps);
    vk.sendKeyEvent (shift);
    vk.sendKeyEvent (alt);
    EXPECT_EQ (shift->button->findColour (TextButton::buttonColourId), Colours::lightgrey);
    vk.sendKeyEvent (keyWith (*vk.layout, aKey));
    // Shift and Alt are one-shot and are cleared by the letter, but Caps is a toggle and stays
    // lit.
    EXPECT_FALSE (vk.shiftOn);
    EXPECT_FALSE (vk.altOn);
    EXPECT_TRUE (vk.capsOn);
    EXPECT_EQ (shift->button->findColour (TextButton::buttonColourId), Colours::darkgrey);
    EXPECT_EQ (alt->button->findColour (TextButton::buttonColourId), Colours::darkgrey);
    EXPECT_EQ (caps->button->findColour (TextButton::buttonColourId), Colours::lightgrey);
}

TEST (VKey, AKeyPressThatDeletesTheKeyboardEndsCleanly)
{
    TextEditor editor;
    auto vk = std::make_unique<QKVKey> (&editor);
    auto* shift = keyAt (*vk->layout, 4, 1);
    // Shift is set first, so the letter press has a one-shot modifier pending when the callback
    // destroys the keyboard.
    vk->sendKeyEvent (shift);
    // The callback resets the unique_ptr that owns the keyboard while sendKeyEvent is still
    // running on it.
    vk->onKeyPress = [&vk] (TextEditor*, const KeyPress&) { vk.reset(); };
    vk->sendKeyEvent (keyWith (*vk->layout, aKey));
    EXPECT_EQ (vk, nullptr);
}

//==============================================================================
TEST (QKTextEditor, OnlyReportsTheFocusAndIgnoresClicks)
{
    QKTextEditor ed ("ed");
    EXPECT_EQ (ed.getName(), "ed");
    ed.setText ("hello");
    ed.setCaretPosition (2);

    int focus = 0;
    // focusGained is called directly, so no window or real focus change is needed.
    ed.onFocusGained = [&focus] { ++focus; };
    ed.focusGained (Component::focusChangedByMouseClick);
    EXPECT_EQ (focus, 1);

    const Point<float> at (1.0f, 1.0f);
    const auto now = Time::getCurrentTime();
    // A hand-built single left click at 1,1 on the editor itself, so mouseDown can be called
    // without a mouse or a window.
    const MouseEvent e (Desktop::getInstance().getMainMouseSource(), at, ModifierKeys::leftButtonModifier,
                        MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                        &ed, &ed, now, at, now, 1, false);
    ed.mouseDown (e);
    // The click leaves the caret at 2 and selects nothing.
    EXPECT_EQ (ed.getCaretPosition(), 2);
    EXPECT_TRUE (ed.getHighlightedRegion().isEmpty());

    // A key press typed into it goes in at the caret as usual.
    ed.keyPressed (KeyPress ('x', ModifierKeys(), 'x'));
    // 'x' goes in at caret 2: "he" + "x" + "llo".
    EXPECT_EQ (ed.getText(), "hexllo");
}

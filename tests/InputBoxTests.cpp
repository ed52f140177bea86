// The input box: its panel, what each input type accepts, how it normalises and refuses,
// its Return, Escape, OK and Cancel paths through its host window, and the input-box and
// image-button table cells. Refusals go through the dialog seam.
#include <gtest/gtest.h>
#include "QKInputBox.h"
#include "QKTableCustomComponent.h"
#include "ScriptedDialogs.h"
#include "TestSupport.h"

#include <vector>

namespace
{
    struct Parent : public Component
    {
        Parent() { setSize (800, 600); }
    };

    // A box hosted in a child-mode window over a parent, as the kit shows it.
    struct HostedBox
    {
        // The unique_ptr is moved into the QKWindow, so the window owns the box from here on; box
        // keeps only a SafePointer, which goes null once the window deletes it. The two callbacks
        // record the editor text at the moment each fires, so a test sees exactly what onReturn or
        // onCancel saw.
        HostedBox (const String& title = "Title", const String& text = {})
        {
            auto b = std::make_unique<QKInputBox> (title, text);
            box = b.get();
            window = std::make_unique<QKWindow> (std::move (b), "Value Edit", &parent, QKWindow::wmChild,
                                                 QKWindow::wpTop, QKWindow::waNone, true, false);
            // Both lambdas capture this, so a HostedBox must not be copied or moved while its box
            // can still call them.
            box->onReturn = [this] (TextEditor* e) { returned.add (e->getText()); };
            box->onCancel = [this] (TextEditor* e) { cancelled.add (e->getText()); };
        }

        // Both halves are needed: a null SafePointer shows the box was deleted, and a null
        // getComponent shows the window let go of it. It dereferences window, so it must not be
        // called after window has been reset, as the callback test does.
        bool closed() const { return box == nullptr && window->getComponent() == nullptr; }

        // Return typed into the box's editor, as a user presses it; the editor hands it on
        // through the message loop.
        bool pressReturn (const std::function<bool()>& answered)
        {
            // The key goes straight to the editor rather than through keyboard focus. Its effect
            // arrives through the message loop, so pumpUntil runs the loop until answered holds or
            // the limit passes, and the tests assert on what it returns.
            box->getTextEditor()->keyPressed (KeyPress (KeyPress::returnKey));
            return qktest::pumpUntil (answered, 30000);
        }

        void type (const String& keys)
        {
            // Each character becomes a KeyPress with no modifiers and the same text character, so
            // it passes through the editor's input filter. setText does not, which is why the
            // refusal test can plant text that typing would never produce.
            for (auto c : keys)
                box->getTextEditor()->keyPressed (KeyPress ((int) c, ModifierKeys(), c));
        }

        // Declared before window, so it is destroyed after it; the window was built over &parent
        // and must not outlive it.
        Parent parent;
        Component::SafePointer<QKInputBox> box;
        std::unique_ptr<QKWindow> window;
        StringArray returned, cancelled;
    };

    class InputBox : public ::testing::Test
    {
    protected:
        // Records each dialog as kind, icon, title and text in shown, so no real message box
        // appears in a test.
        qktest::ScriptedDialogs dialogs;
        // Declared after dialogs so it is built after it and destroyed before it, since it is
        // constructed from dialogs.
        QKScopedDialogs seam { dialogs };
    };
}

TEST_F (InputBox, PanelAsTheDesignGivesIt)
{
    QKInputBox box ("Universe", "12");
    EXPECT_EQ (box.getWidth(), 296);
    EXPECT_EQ (box.getHeight(), 144);
    // Child order matters beyond this test: later tests reach the editor at index 1, Cancel at
    // index 2 and OK at index 3.
    ASSERT_EQ (box.getNumChildComponents(), 4);

    struct Child { const char* id; Rectangle<int> bounds; };
    const Child children[] = {
        { "titleLbl", { 8, 8, 280, 24 } }, { "inputTxt", { 12, 56, 272, 24 } },
        { "cancelBtn", { 16, 104, 104, 32 } }, { "okBtn", { 176, 104, 104, 32 } } };
    for (int i = 0; i < 4; ++i)
    {
        auto* c = box.getChildComponent (i);
        EXPECT_EQ (c->getName(), children[i].id) << "built in this order";
        EXPECT_EQ (c->getBounds(), children[i].bounds) << children[i].id;
        EXPECT_TRUE (c->isVisible());
    }

    auto* title = dynamic_cast<Label*> (box.getChildComponent (0));
    ASSERT_NE (title, nullptr);
    EXPECT_EQ (title->getText(), "Universe");
    EXPECT_EQ (title->getFont().getHeight(), 18.0f);
    EXPECT_EQ (title->getFont().getTypefaceStyle(), "Bold");
    EXPECT_EQ (title->getJustificationType(), Justification (Justification::centred));
    EXPECT_FALSE (title->isEditable());

    auto* ed = box.getTextEditor();
    EXPECT_EQ (ed, box.getChildComponent (1));
    EXPECT_EQ (ed->getText(), "12");
    EXPECT_FALSE (ed->isMultiLine());
    EXPECT_FALSE (ed->getReturnKeyStartsNewLine());
    EXPECT_FALSE (ed->isReadOnly());
    EXPECT_TRUE (ed->getWantsKeyboardFocus());
    EXPECT_EQ (ed->getPasswordCharacter(), 0);

    EXPECT_EQ (dynamic_cast<Button*> (box.getChildComponent (2))->getButtonText(), "Cancel");
    EXPECT_EQ (dynamic_cast<Button*> (box.getChildComponent (3))->getButtonText(), "OK");

    // These defaults hold until setInputType or setInputRange is called.
    EXPECT_EQ (box.inputType, QKInputBox::ibText);
    EXPECT_EQ (box.minValue, 0.0);
    EXPECT_EQ (box.maxValue, 999999.0);

    // Blue-grey panel.
    const auto img = box.createComponentSnapshot (box.getLocalBounds(), true, 1.0f);
    // The snapshot is taken at scale 1, so pixel coordinates are component coordinates. Point
    // (150, 90) lies in the gap below the editor (y 56 to 80), above the buttons (y from 104) and
    // between Cancel (x 16 to 120) and OK (x from 176), so only the panel colour shows there.
    EXPECT_EQ (img.getPixelAt (2, 2).getARGB(), 0xff4f6b78u);
    EXPECT_EQ (img.getPixelAt (150, 90).getARGB(), 0xff4f6b78u);
}

TEST_F (InputBox, EachTypeAcceptsAndNormalisesOnReturn)
{
    struct Case { int type; double min, max; const char* text; const char* passedOn; };
    // Worked cases: "930" becomes "09:30:00", hour padded and seconds zero; "7:75:80" is accepted
    // with minutes and seconds set to zero, not refused. An address loses leading zeros and
    // surrounding spaces. ".5" passes as typed, so decimals are checked but not reformatted.
    // Integer bounds are inclusive: 1 and 512 both pass.
    const Case cases[] = {
        { QKInputBox::ibTime, 0, 0, "930", "09:30:00" },
        { QKInputBox::ibTime, 0, 0, "9:5", "09:05:00" },
        { QKInputBox::ibTime, 0, 0, "123045", "12:30:45" },
        { QKInputBox::ibTime, 0, 0, "", "00:00:00" },
        { QKInputBox::ibTime, 0, 0, "7:75:80", "07:00:00" },
        { QKInputBox::ibIPv4, 0, 0, "198.18.000.001", "198.18.0.1" },
        { QKInputBox::ibIPv4, 0, 0, " 198.19.255.254 ", "198.19.255.254" },
        { QKInputBox::ibInteger, 1, 512, "512", "512" },
        { QKInputBox::ibInteger, 1, 512, "1", "1" },
        { QKInputBox::ibInteger, 0, 255, "0", "0" },
        { QKInputBox::ibDecimal, 0.5, 9.75, "9.75", "9.75" },
        { QKInputBox::ibDecimal, 0.5, 9.75, ".5", ".5" },
        { QKInputBox::ibDecimal, 0.5, 9.75, "3", "3" },
        { QKInputBox::ibPassword, 0, 0, "s3cret pass", "s3cret pass" },
        { QKInputBox::ibText, 0, 0, "any 600 text", "any 600 text" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (String (c.type) + " " + c.text);
        HostedBox h;
        // Casting min and max to int selects the integer overload; doubles select the decimal one.
        // The refusal messages below differ the same way ("1 and 512" against "0.500000 and
        // 9.750000").
        if (c.type == QKInputBox::ibInteger)
            h.box->setInputRange (0, (int) c.min, (int) c.max);
        else if (c.type == QKInputBox::ibDecimal)
            h.box->setInputRange (0, c.min, c.max);
        else
            h.box->setInputType ((QKInputBox::QKInputBoxType) c.type, 0);
        h.box->getTextEditor()->setText (c.text);

        // Accepting closes the box, so the wait ends when both the box and the window's hold on it
        // are gone.
        ASSERT_TRUE (h.pressReturn ([&] { return h.closed(); }));
        ASSERT_EQ (h.returned.size(), 1);
        EXPECT_EQ (h.returned[0], c.passedOn) << "normalised before onReturn sees the editor";
        EXPECT_TRUE (h.cancelled.isEmpty());
        EXPECT_TRUE (dialogs.shown.empty());
        EXPECT_EQ (h.parent.getNumChildComponents(), 0) << "box and shade are gone";
    }
}

TEST_F (InputBox, OutOfRangeAndMalformedValuesAreRefusedAndTheBoxStaysOpen)
{
    const String range ("Value out of range! Insert e value between ");
    const String badTime ("Invalid time! Insert a time as hhmmss or hh:mm:ss");
    const String badAddress ("Invalid address! Insert four numbers between 0 and 255 separated by points");
    struct Case { int type; double min, max; const char* text; String message; };
    // Empty integer text is refused as out of range, as is "99999999999", which does not fit an
    // int. A decimal bound of 0.5 is printed as "0.500000". "1.2.3" and "." get the range message,
    // not a format message. Three address parts or an empty address fail, and so does "9h30",
    // although "7:75:80" was accepted.
    const Case cases[] = {
        { QKInputBox::ibInteger, 1, 512, "600", range + "1 and 512" },
        { QKInputBox::ibInteger, 1, 512, "", range + "1 and 512" },
        { QKInputBox::ibInteger, 1, 512, "0", range + "1 and 512" },
        { QKInputBox::ibInteger, 0, 255, "99999999999", range + "0 and 255" },
        { QKInputBox::ibDecimal, 0.5, 9.75, "10", range + "0.500000 and 9.750000" },
        { QKInputBox::ibDecimal, 0.5, 9.75, "0.4", range + "0.500000 and 9.750000" },
        { QKInputBox::ibDecimal, 0.5, 9.75, "1.2.3", range + "0.500000 and 9.750000" },
        { QKInputBox::ibDecimal, 0.5, 9.75, ".", range + "0.500000 and 9.750000" },
        { QKInputBox::ibIPv4, 0, 0, "300.1.2.3", badAddress },
        { QKInputBox::ibIPv4, 0, 0, "198.18.1", badAddress },
        { QKInputBox::ibIPv4, 0, 0, "", badAddress },
        { QKInputBox::ibTime, 0, 0, "9h30", badTime },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (String (c.type) + " " + c.text);
        dialogs.shown.clear();
        // The title is checked to reappear as the warning's title.
        HostedBox h ("DMX Address");
        if (c.type == QKInputBox::ibInteger)
            h.box->setInputRange (3, (int) c.min, (int) c.max);
        else if (c.type == QKInputBox::ibDecimal)
            h.box->setInputRange (0, c.min, c.max);
        else
            h.box->setInputType ((QKInputBox::QKInputBoxType) c.type, 0);
        h.box->getTextEditor()->setText (c.text);   // as set, past the typing restrictions

        // Waits for the first recorded dialog, then requires exactly one, so a refusal must not
        // warn twice.
        ASSERT_TRUE (h.pressReturn ([&] { return ! dialogs.shown.empty(); }));
        ASSERT_EQ (dialogs.shown.size(), 1u);
        EXPECT_EQ (dialogs.shown[0].kind, "tell");
        EXPECT_EQ (dialogs.shown[0].icon, MessageBoxIconType::WarningIcon);
        EXPECT_EQ (dialogs.shown[0].title, "DMX Address");
        EXPECT_EQ (dialogs.shown[0].text, c.message);
        EXPECT_FALSE (h.closed());
        EXPECT_TRUE (h.window->isVisible());
        EXPECT_TRUE (h.returned.isEmpty());
        EXPECT_EQ (h.box->getTextEditor()->getText(), c.text) << "the text is left for the user to correct";
    }
}

TEST_F (InputBox, TypingIsRestrictedByType)
{
    struct Case { int type; int maxLength; const char* keys; const char* text; };
    // Worked cases: integer with length 3 turns "1a2-b3.45" into "123", since letters, '-' and '.'
    // are dropped and the limit then stops '4' and '5'. Length 0 sets no limit, so all eight
    // digits stay. In "198.18,0.1x" the comma is dropped, joining "18" and "0" into "180".
    const Case cases[] = {
        { QKInputBox::ibInteger, 3, "1a2-b3.45", "123" },
        { QKInputBox::ibInteger, 0, "12345678", "12345678" },
        { QKInputBox::ibDecimal, 0, "1a.5x", "1.5" },
        { QKInputBox::ibTime, 0, "9:3o0 ", "9:30" },
        { QKInputBox::ibIPv4, 15, "198.18,0.1x", "198.180.1" },
        { QKInputBox::ibText, 0, "a-b c", "a-b c" },
    };
    for (auto& c : cases)
    {
        HostedBox h;
        h.box->setInputType ((QKInputBox::QKInputBoxType) c.type, c.maxLength);
        EXPECT_EQ (h.box->inputType, c.type);
        h.type (c.keys);
        EXPECT_EQ (h.box->getTextEditor()->getText(), c.text) << c.type << " " << c.keys;
    }
}

TEST_F (InputBox, PasswordSetAfterTypingMasksWhatIsThere)
{
    HostedBox h ("Password", "abc");
    h.type ("12");
    h.box->setInputType (QKInputBox::ibPassword, 0);
    auto* ed = h.box->getTextEditor();
    EXPECT_EQ (ed->getPasswordCharacter(), (juce_wchar) 0x2022);
    EXPECT_EQ (ed->getText(), "abc12") << "keeps its value";
    h.type ("x");
    EXPECT_EQ (ed->getText(), "abc12x");

    // A later type 0 leaves the mask; the number type of another box is not affected.
    h.box->setInputType (QKInputBox::ibText, 0);
    EXPECT_EQ (ed->getPasswordCharacter(), (juce_wchar) 0x2022);
    EXPECT_EQ (h.box->inputType, QKInputBox::ibText);

    // Shown masked: the editor draws no glyph of the text itself.
    HostedBox plain ("Password", "abc12x");
    const auto masked = ed->createComponentSnapshot (ed->getLocalBounds(), true, 1.0f);
    const auto clear = plain.box->getTextEditor()->createComponentSnapshot (ed->getLocalBounds(), true, 1.0f);
    bool differs = false;
    // Stops at the first differing pixel; one difference is enough to show the masked editor does
    // not draw the plain text.
    for (int x = 0; x < masked.getWidth() && ! differs; ++x)
        for (int y = 0; y < masked.getHeight() && ! differs; ++y)
            differs = masked.getPixelAt (x, y) != clear.getPixelAt (x, y);
    EXPECT_TRUE (differs);
}

TEST_F (InputBox, EscapeAndCancelCallOnCancelAndClose)
{
    {
        HostedBox h ("T", "7");
        h.box->getTextEditor()->keyPressed (KeyPress (KeyPress::escapeKey));
        ASSERT_TRUE (qktest::pumpUntil ([&] { return h.closed(); }, 30000));
        EXPECT_EQ (h.cancelled, StringArray ("7"));
        EXPECT_TRUE (h.returned.isEmpty());
    }
    {
        HostedBox h ("T", "8");
        dynamic_cast<Button*> (h.box->getChildComponent (2))->triggerClick();
        ASSERT_TRUE (qktest::pumpUntil ([&] { return h.closed(); }, 30000));
        EXPECT_EQ (h.cancelled, StringArray ("8"));
        EXPECT_TRUE (h.returned.isEmpty());
    }
    {
        // With the time type, OK normalises just as Return does: "930" reaches onReturn as
        // "09:30:00".
        HostedBox h ("T", "930");
        h.box->setInputType (QKInputBox::ibTime, 8);
        dynamic_cast<Button*> (h.box->getChildComponent (3))->triggerClick();
        ASSERT_TRUE (qktest::pumpUntil ([&] { return h.closed(); }, 30000));
        EXPECT_EQ (h.returned, StringArray ("09:30:00"));
        EXPECT_TRUE (h.cancelled.isEmpty());
    }
    EXPECT_TRUE (dialogs.shown.empty());
}

TEST_F (InputBox, ACallbackThatDeletesTheWindowEndsTheBoxCleanly)
{
    for (bool viaReturn : { true, false })
    {
        HostedBox h ("T", "1");
        int calls = 0;
        // Resetting window inside the callback deletes the box while returnEdit or cancelEdit is
        // still running.
        auto handler = [&h, &calls] (TextEditor*) { ++calls; h.window.reset(); };
        if (viaReturn)
            h.box->onReturn = handler;
        else
            h.box->onCancel = handler;

        // Called directly rather than through a key, so everything happens before these calls
        // return and no message loop is pumped. closed() is not used because window is null
        // afterwards.
        if (viaReturn)
            h.box->returnEdit();
        else
            h.box->cancelEdit();

        EXPECT_EQ (calls, 1);
        EXPECT_EQ (h.box, nullptr);
        EXPECT_EQ (h.parent.getNumChildComponents(), 0);
    }
}

TEST_F (InputBox, WithoutAHostNothingIsClosed)
{
    // Lives on the stack with no window. returnEdit passes "42", which lies in 1 to 100, to
    // onReturn; no onCancel handler is assigned, so cancelEdit adds nothing to got.
    QKInputBox box ("T", "42");
    box.setInputRange (0, 1, 100);
    StringArray got;
    box.onReturn = [&got] (TextEditor* e) { got.add (e->getText()); };
    box.returnEdit();
    box.cancelEdit();
    EXPECT_EQ (got, StringArray ("42"));
    EXPECT_EQ (box.hostWindow, nullptr);
}

//==============================================================================
TEST (DrawableButtonCell, ReportsColumnFirstAndSetsItsStateSilently)
{
    struct NoRows : public TableListBoxModel
    {
        int getNumRows() override { return 0; }
        void paintRowBackground (Graphics&, int, int, int, bool) override {}
        void paintCell (Graphics&, int, int, int, int, bool) override {}
    } model;
    TableListBox table ("t", &model);

    // The name doubles as the button text, and the button has no image of its own.
    TLBDrawableButton b (table, "identifyBtn");
    EXPECT_EQ (b.getName(), "identifyBtn");
    EXPECT_EQ (b.getButtonText(), "identifyBtn");
    EXPECT_EQ (b.getStyle(), DrawableButton::ImageRaw);
    EXPECT_EQ (b.getNormalImage(), nullptr);

    std::vector<std::pair<int, int>> clicks;
    b.onCellClick = [&clicks, &b] (int column, int row, Button* button)
    {
        EXPECT_EQ (button, &b);
        clicks.push_back ({ column, row });
    };

    // Arguments run row, then column: this leaves the button disabled and toggled on, and the
    // setter calls no handler.
    b.setRowColumnState (4, 7, false, true);
    EXPECT_FALSE (b.isEnabled());
    EXPECT_TRUE (b.getToggleState());
    EXPECT_TRUE (clicks.empty()) << "the setter notifies nobody";

    // Row 5, column 2, enabled; the click is then reported column first, as (2, 5).
    b.setRowColumnState (5, 2, true, false);
    b.triggerClick();
    // The click handler runs through the message loop, so the test waits for it.
    ASSERT_TRUE (qktest::pumpUntil ([&clicks] { return ! clicks.empty(); }, 30000));
    ASSERT_EQ (clicks.size(), 1u);
    EXPECT_EQ (clicks[0], std::make_pair (2, 5));
}

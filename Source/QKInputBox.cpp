/*
 * Builds the fixed-size entry panel and routes key and button input into two paths. Return and OK
 * go through returnEdit, which checks the text for the current input type. On refusal it shows a
 * warning and keeps the box open; otherwise it calls onReturn and closes the host window. Escape
 * and Cancel go through cancelEdit, which calls onCancel and closes the window. setInputType and
 * setInputRange decide both which characters can be typed and which check returnEdit applies.
 */
#include "QKInputBox.h"
#include "QKDialogs.h"
#include "QKTime.h"
#include "QKValidate.h"

namespace
{
    void styleButton (TextButton& b)
    {
        // Both buttons get the same colours, in their off and on states.
        b.setColour (TextButton::buttonColourId, Colour (0xffffc900));
        b.setColour (TextButton::textColourOffId, Colours::black);
        b.setColour (TextButton::textColourOnId, Colours::black);
    }
}

QKInputBox::QKInputBox (const String& title, const String& text)
{
    titleLbl = std::make_unique<Label> ("titleLbl");
    titleLbl->setFont (Font (18.0f, Font::plain).withTypefaceStyle ("Bold"));
    titleLbl->setJustificationType (Justification::centred);
    titleLbl->setEditable (false, false, false);
    titleLbl->setBounds (8, 8, 280, 24);
    addAndMakeVisible (titleLbl.get());

    inputTxt = std::make_unique<TextEditor> ("inputTxt");
    addAndMakeVisible (inputTxt.get());
    inputTxt->setMultiLine (false, true);
    // Return then fires onReturnKey instead of adding a line, so it takes the OK path.
    inputTxt->setReturnKeyStartsNewLine (false);
    inputTxt->setReadOnly (false);
    inputTxt->setScrollbarsShown (true);
    inputTxt->setCaretVisible (true);
    inputTxt->setPopupMenuEnabled (true);
    inputTxt->setText ({});
    inputTxt->setBounds (12, 56, 272, 24);

    cancelBtn = std::make_unique<TextButton> ("cancelBtn");
    addAndMakeVisible (cancelBtn.get());
    cancelBtn->setButtonText (TRANS ("Cancel"));
    cancelBtn->addListener (this);
    styleButton (*cancelBtn);
    cancelBtn->setBounds (16, 104, 104, 32);

    okBtn = std::make_unique<TextButton> ("okBtn");
    addAndMakeVisible (okBtn.get());
    okBtn->setButtonText (TRANS ("OK"));
    okBtn->addListener (this);
    styleButton (*okBtn);
    okBtn->setBounds (176, 104, 104, 32);

    titleLbl->setText (title, dontSendNotification);
    inputTxt->setText (text, true);
    inputTxt->setWantsKeyboardFocus (true);

    // The editor's keys take the same paths as the buttons, so the checks and the close happen
    // only in returnEdit and cancelEdit.
    inputTxt->onEscapeKey = [this] { cancelEdit(); };
    inputTxt->onReturnKey = [this] { returnEdit(); };

    setSize (296, 144);
}

QKInputBox::~QKInputBox()
{
    cancelBtn->removeListener (this);
    okBtn->removeListener (this);
}

void QKInputBox::setInputType (QKInputBoxType type, int maxLength)
{
    // A negative length becomes 0, which JUCE's setInputRestrictions treats as no length limit.
    const int limit = jmax (0, maxLength);

    switch (type)
    {
        // The character sets only filter typing; the range or format check happens later, in
        // checkAndNormalise. ibDecimal and ibIPv4 allow the same characters and differ only in
        // that check.
        case ibInteger: inputTxt->setInputRestrictions (limit, "0123456789"); break;
        case ibDecimal: inputTxt->setInputRestrictions (limit, ".0123456789"); break;
        case ibTime:    inputTxt->setInputRestrictions (limit, ":0123456789"); break;
        case ibIPv4:    inputTxt->setInputRestrictions (limit, ".0123456789"); break;

        case ibPassword:
        {
            // Set again after the mask, so that what was typed already shows masked.
            const auto typed = inputTxt->getText();
            inputTxt->setPasswordCharacter ((juce_wchar) 0x2022);
            inputTxt->setText ({}, true);
            inputTxt->setText (typed, true);
            break;
        }

        // ibText, like ibPassword, leaves in place whatever restrictions an earlier call set.
        case ibText:
        default:
            break;
    }

    inputType = type;
}

void QKInputBox::setInputRange (int maxLength, int min, int max)
{
    // The range is stored before the type, and checkAndNormalise reads it on Return; e.g.
    // setInputRange (3, 0, 255) allows up to three digits, and a refusal names 0 and 255.
    minValue = min;
    maxValue = max;
    setInputType (ibInteger, maxLength);
}

void QKInputBox::setInputRange (int maxLength, double min, double max)
{
    // Both overloads use the same double fields; the integer check casts them back to whole
    // numbers.
    minValue = min;
    maxValue = max;
    setInputType (ibDecimal, maxLength);
}

void QKInputBox::setKeyboardType (TextInputTarget::VirtualKeyboardType type)
{
    inputTxt->setKeyboardType (type);
}

String QKInputBox::checkAndNormalise()
{
    const auto text = inputTxt->getText();
    // Integer bounds are printed as ints and decimal bounds with %f, e.g. 0.000000 and 1.000000.
    const String outOfRange ("Value out of range! Insert e value between ");

    switch (inputType)
    {
        case ibInteger:
        {
            int64 value = 0;
            if (! qkParseInteger (text, (int64) minValue, (int64) maxValue, value))
                return outOfRange + String::formatted ("%i and %i", (int) minValue, (int) maxValue);
            return {};
        }

        case ibDecimal:
        {
            double value = 0.0;
            if (! qkParseDecimal (text, minValue, maxValue, value))
                return outOfRange + String::formatted ("%f and %f", minValue, maxValue);
            return {};
        }

        case ibTime:
        {
            QKTime time;
            // A valid time replaces the typed text with QKTime's description of it, so onReturn
            // reads the normalised form.
            if (! qkParseTimeOfDay (text, time))
                return "Invalid time! Insert a time as hhmmss or hh:mm:ss";
            inputTxt->setText (time.getTimeDescription(), true);
            return {};
        }

        case ibIPv4:
        {
            uint8 b[4] {};
            if (! qkParseIPv4 (text, b))
                return "Invalid address! Insert four numbers between 0 and 255 separated by points";
            // The parsed bytes are written back through IPAddress, e.g. bytes 10, 0, 0, 1 give
            // 10.0.0.1.
            inputTxt->setText (IPAddress (b[0], b[1], b[2], b[3]).toString(), false);
            return {};
        }

        case ibText:
        case ibPassword:
        default:
            return {};
    }
}

void QKInputBox::returnEdit()
{
    const auto refusal = checkAndNormalise();
    // A refusal leaves the box open and the text unchanged, so the user can correct it.
    if (refusal.isNotEmpty())
    {
        QKDialogs::get().tell (MessageBoxIconType::WarningIcon, titleLbl->getText(), refusal);
        return;
    }

    const Component::SafePointer<Component> alive (this);
    if (onReturn)
    {
        // The handler is copied first, so the function object keeps running even if the handler
        // resets onReturn or deletes this box.
        const auto handler = onReturn;
        handler (inputTxt.get());
    }

    // The handler may have closed the window, and with it this box.
    if (alive != nullptr)
        closeHost();
}

void QKInputBox::cancelEdit()
{
    const Component::SafePointer<Component> alive (this);
    if (onCancel)
    {
        const auto handler = onCancel;
        handler (inputTxt.get());
    }

    // Same guard as in returnEdit: onCancel may already have closed the window.
    if (alive != nullptr)
        closeHost();
}

void QKInputBox::closeHost()
{
    // Deletes this box: nothing of it may be touched afterwards.
    if (auto* host = hostWindow)
        host->closeWindow();
}

void QKInputBox::buttonClicked (Button* button)
{
    // Both buttons share this listener; any other button is ignored.
    if (button == cancelBtn.get())
        cancelEdit();
    else if (button == okBtn.get())
        returnEdit();
}

void QKInputBox::paint (Graphics& g)
{
    g.fillAll (Colour (0xff4f6b78));
}

#pragma once

#include "QKWindow.h"

// The kit's value-entry panel: a title, a one-line editor, Cancel and OK. The input type
// restricts what can be typed; Return or OK checks and normalises the text, hands the
// editor to onReturn and closes the host window, which deletes the box.
class QKInputBox : public QKComponent, public Button::Listener
{
public:
    enum QKInputBoxType : int32
    {
        ibText = 0,
        ibInteger = 1,    // range-checked
        ibDecimal = 2,    // range-checked
        ibTime = 3,       // written back as hh:mm:ss
        ibPassword = 4,   // shown masked
        ibIPv4 = 5        // written back as four plain decimal numbers
    };

    QKInputBox (const String& title, const String& text);
    ~QKInputBox() override;

    void setInputType (QKInputBoxType type, int maxLength);
    void setInputRange (int maxLength, int min, int max);
    void setInputRange (int maxLength, double min, double max);
    void setKeyboardType (TextInputTarget::VirtualKeyboardType type);
    TextEditor* getTextEditor() const { return inputTxt.get(); }

    void returnEdit();
    void cancelEdit();

    void buttonClicked (Button* button) override;
    void paint (Graphics& g) override;
    void resized() override {}

    std::function<void (TextEditor*)> onCancel;
    std::function<void (TextEditor*)> onReturn;
    QKInputBoxType inputType = ibText;
    double minValue = 0.0;
    double maxValue = 999999.0;

private:
    // The text as the input type wants it, or a refusal text; empty when accepted.
    String checkAndNormalise();
    void closeHost();

    std::unique_ptr<Label> titleLbl;
    std::unique_ptr<TextEditor> inputTxt;
    std::unique_ptr<TextButton> cancelBtn;
    std::unique_ptr<TextButton> okBtn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QKInputBox)
};

/*
 * Builds one TextButton per key of a layout, places them on a grid of units scaled to the
 * component, and labels each with the character that the current Shift, Caps and Alt states pick.
 * A click on a modifier key toggles its state and relabels the keys. Any other click builds a
 * KeyPress, hands it to onKeyPress and then clears the one-shot modifiers. The layout's unit size
 * must be set from the bounds before resizeButtons runs; the constructor does this once, for 800
 * by 240.
 */
#include "QKVKey.h"

QKVKey::QKVKey (TextEditor* target)
    : QKVKey (target, std::make_unique<QKVKeyLayout> (QKVKeyLayout::storedLayout1))
{
}

QKVKey::QKVKey (TextEditor* target, std::unique_ptr<QKVKeyLayout> keyLayout)
    : layout (std::move (keyLayout)), targetEditor (target)
{
    setSize (800, 240);

    // A null layout falls back to the stored one, so every later call may dereference it.
    if (layout == nullptr)
        layout = std::make_unique<QKVKeyLayout> (QKVKeyLayout::storedLayout1);

    layout->ukSizeUpDate (getLocalBounds());

    for (auto* key : layout->keys)
    {
        key->button = std::make_unique<TextButton> (String());
        addAndMakeVisible (key->button.get());
        key->button->onClick = [this, key] { sendKeyEvent (key); };
    }

    resizeButtons();
    showButtonsText();
}

void QKVKey::resizeButtons()
{
    const float uw = layout->ukWidth;
    const float uh = layout->ukHeight;
    // A tenth of a unit is left between keys, half on each side of each key. With the stored
    // layout at 800 by 240 a unit is 53.3 by 48 px, so a one-unit key is 48 by 43 px.
    const float gw = uw * 0.1f;
    const float gh = uh * 0.1f;
    float x = gw / 2.0f;
    float y = gh / 2.0f;

    for (auto* key : layout->keys)
    {
        if (auto* b = key->button.get())
        {
            b->setBounds ((int) x, (int) y, (int) (key->width * uw - gw), (int) (key->height * uh - gh));
            // Hidden keys still advance x below, so they leave a gap as wide as they are.
            b->setVisible ((key->flags & QKVKeyCnf::hidden) == 0);
        }

        if ((key->flags & QKVKeyCnf::rowEnd) != 0)
        {
            // One unit down, whatever the keys' heights.
            x = gw / 2.0f;
            y += uh;
        }
        else
        {
            x += key->width * uw;
        }
    }
}

void QKVKey::showButtonsText()
{
    const int index = characterIndex();

    for (auto* key : layout->keys)
    {
        auto* b = key->button.get();
        if (b == nullptr)
            continue;

        b->setButtonText (key->isSpecial() ? key->characters
                                           : String::charToString (key->characters[index]));

        const auto f = key->flags;
        const bool lit = ((f & QKVKeyCnf::shiftKey) != 0 && shiftOn)
                      || ((f & QKVKeyCnf::ctrlKey) != 0 && ctrlOn)
                      || ((f & QKVKeyCnf::altKey) != 0 && altOn)
                      || ((f & QKVKeyCnf::capsKey) != 0 && capsOn);
        b->setColour (TextButton::buttonColourId, lit ? Colours::lightgrey : Colours::darkgrey);
    }
}

void QKVKey::sendKeyEvent (QKVKeyCnf* key)
{
    if (key == nullptr)
        return;

    const auto f = key->flags;
    bool* toggled = (f & QKVKeyCnf::shiftKey) != 0 ? &shiftOn
                  : (f & QKVKeyCnf::ctrlKey)  != 0 ? &ctrlOn
                  : (f & QKVKeyCnf::altKey)   != 0 ? &altOn
                  : (f & QKVKeyCnf::capsKey)  != 0 ? &capsOn
                  : nullptr;

    if (toggled != nullptr)
    {
        *toggled = ! *toggled;
        showButtonsText();
        return;
    }

    // Special keys send character 0 and are told apart by key code alone. Caps counts as Shift in
    // the modifiers below.
    const juce_wchar character = key->isSpecial() ? 0 : key->characters[characterIndex()];

    int mods = 0;
    if (shiftOn || capsOn) mods |= ModifierKeys::shiftModifier;
    if (ctrlOn)            mods |= ModifierKeys::ctrlModifier;
    if (altOn)             mods |= ModifierKeys::altModifier;

    const KeyPress press (key->keyCode, ModifierKeys (mods), character);

    // The handler may delete this keyboard (a Return that closes its window).
    const Component::SafePointer<Component> alive (this);
    if (onKeyPress)
    {
        // Copied so the function stays alive even if deleting this keyboard destroys onKeyPress
        // during the call.
        const auto handler = onKeyPress;
        handler (targetEditor, press);
    }

    if (alive == nullptr)
        return;

    // Shift, Ctrl and Alt last for one press; Caps stays on until it is clicked again.
    if (shiftOn || ctrlOn || altOn)
    {
        shiftOn = ctrlOn = altOn = false;
        showButtonsText();
    }
}

void QKVKey::paint (Graphics& g)
{
    g.fillAll (Colour (0xff554a42));
}

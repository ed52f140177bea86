/*
 * Builds one cue memory widget: a fade editor with caption, LOAD and SAVE buttons at fixed
 * positions, and a painted title strip whose green bar shows cueTime as a share of fadeTime. The
 * buttons do no work themselves. They call the owner's onLoadCue and onSaveCue with this cue's
 * index. SAVE first commits any typed fade text, so the owner sees the new fadeTime. The owner
 * drives the bar through setCueTime, which repaints.
 */
#include "UXCueComponent.h"

namespace
{
    const Colour background (0xff505880);
    const Colour progressGreen (0xff008000);
}

UXCueComponent::UXCueComponent (int index)
    : cueIndex (index)
{
    fadeMsgLbl = std::make_unique<Label> ("fadeMsgLbl", TRANS ("Fade"));
    fadeMsgLbl->setFont (Font (13.0f, Font::plain).withTypefaceStyle ("Regular"));
    fadeMsgLbl->setJustificationType (Justification::centredLeft);
    fadeMsgLbl->setEditable (false, false, false);
    fadeMsgLbl->setColour (Label::textColourId, Colour (0xffffff00));
    fadeMsgLbl->setColour (Label::backgroundColourId, Colour (0xff808080));
    fadeMsgLbl->setBounds (0, 20, 32, 22);
    addAndMakeVisible (*fadeMsgLbl);

    fadeTxt = std::make_unique<TextEditor> ("fadeTxt");
    fadeTxt->setMultiLine (false);
    fadeTxt->setReturnKeyStartsNewLine (false);
    fadeTxt->setReadOnly (false);
    fadeTxt->setScrollbarsShown (false);
    fadeTxt->setCaretVisible (true);
    fadeTxt->setPopupMenuEnabled (false);
    fadeTxt->setTooltip (TRANS ("Fade In Time (sec)"));
    fadeTxt->setBounds (32, 20, 55, 22);
    addAndMakeVisible (*fadeTxt);

    cueLoadBtn = std::make_unique<TextButton> ("cueLoadBtn");
    cueLoadBtn->setButtonText (TRANS ("LOAD"));
    cueLoadBtn->setTooltip (TRANS ("Load Cue to Active Group Channels"));
    cueLoadBtn->setConnectedEdges (Button::ConnectedOnLeft | Button::ConnectedOnRight);
    cueLoadBtn->setBounds (0, 44, 44, 24);
    addAndMakeVisible (*cueLoadBtn);

    cueSaveBtn = std::make_unique<TextButton> ("cueSaveBtn");
    cueSaveBtn->setButtonText (TRANS ("SAVE"));
    cueSaveBtn->setTooltip (TRANS ("Save Cue from Active Group Channels"));
    cueSaveBtn->setConnectedEdges (Button::ConnectedOnLeft | Button::ConnectedOnRight);
    cueSaveBtn->setBounds (43, 44, 44, 24);
    addAndMakeVisible (*cueSaveBtn);

    // Return commits the typed text; until then, or until SAVE, an edit does not change fadeTime.
    fadeTxt->onReturnKey = [this] { applyFadeText(); };
    cueLoadBtn->onClick = [this]
    {
        if (onLoadCue)
            onLoadCue (cueIndex);
    };
    cueSaveBtn->onClick = [this]
    {
        // Commit typed fade text before the owner reads this cue's state.
        applyFadeText();
        if (onSaveCue)
            onSaveCue (cueIndex);
    };

    // The editor shows 0.0 from the start instead of staying blank.
    setFadeTime (0.0);
    setSize (88, 68);
}

UXCueComponent::~UXCueComponent() = default;

void UXCueComponent::applyFadeText()
{
    // setFadeTime then rewrites the editor with the normalised value, so text that parses to
    // nothing sensible is replaced.
    setFadeTime (qkReadFadeTime (fadeTxt->getText()));
}

void UXCueComponent::setFadeTime (double seconds)
{
    // A time that is not a number, or too large for whole milliseconds in 32 bits,
    // would make the player's timing undefined.
    fadeTime = qkLimitFadeTime (seconds);
    fadeTxt->setText (String::formatted ("%0.1f", fadeTime), dontSendNotification);
}

void UXCueComponent::setCueTime (double seconds)
{
    cueTime = seconds;
    repaint();
}

int UXCueComponent::getProgressWidth (int width) const
{
    // Written as a negated comparison so that NaN, zero and negative fades all give an empty bar.
    if (! (fadeTime > 0.0))
        return 0;
    // In floating point: a tiny fade time gives a huge ratio, and NaN fills nothing.
    const double percent = 100.0 * cueTime / fadeTime;
    if (! (percent > 0.0))
        return 0;
    // Truncated to whole percent before scaling. For example, cueTime 1.5 of fadeTime 2.0 gives
    // 75, and width 88 gives 88 * 75 / 100 = 66.
    const int p = (int) jmin (100.0, percent);
    return width * p / 100;
}

void UXCueComponent::paint (Graphics& g)
{
    const int w = getWidth();
    g.fillAll (background);
    g.setColour (progressGreen);
    g.fillRect (0, 0, getProgressWidth (w), 16);
    g.setColour (Colours::white);
    g.drawText (String::formatted ("MEMORY %i", cueIndex), 0, 0, w, 16, Justification::centred, true);
}

void UXCueComponent::resized()
{
    // Every child has fixed bounds.
}

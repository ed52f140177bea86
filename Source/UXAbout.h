#pragma once

#include <JuceHeader.h>
#include <functional>

// The About tab: the logo, a link to the maker's web site and the owner text, centred.
class UXAbout : public Component
{
public:
    UXAbout();
    ~UXAbout() override;

    void paint (Graphics& g) override;
    void resized() override;

    // Opens the link's target. The system's browser unless replaced; an empty function
    // puts the browser back. Tests replace it so that a click never leaves the machine.
    using LinkOpener = std::function<void (const URL&)>;
    static void setLinkOpener (LinkOpener opener);

    HyperlinkButton* getLink() const noexcept { return link.get(); }
    Label* getOwnerLabel() const noexcept { return ownerLbl.get(); }
    const Image& getLogo() const noexcept { return logo; }
    // Where the logo is drawn: the box scaled to fit, proportions kept, centred.
    Rectangle<int> getLogoBox() const;

    static const char* const logo_png;
    static const int logo_pngSize;

    static const char* const linkTarget;

private:
    class Link;

    std::unique_ptr<HyperlinkButton> link;
    std::unique_ptr<Label> ownerLbl;
    Image logo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UXAbout)
};

/*
 * Declares the frame that titles the universe grid and holds it in a vertically scrolling
 * viewport. The grid is reached through a non-owning pointer.
 */
#pragma once

#include <JuceHeader.h>

// Only a pointer to the grid is held here, so a forward declaration is enough.
class HVDMXUniverseViewerValues;

// "Universes (fps)": a titled frame around the scrolling universe grid.
class HVDMXUniverseViewer : public Component
{
public:
    HVDMXUniverseViewer();
    ~HVDMXUniverseViewer() override;

    void paint (Graphics& g) override;
    void resized() override;

    Label* getTitle() const noexcept { return titleLbl.get(); }
    Viewport* getViewport() const noexcept { return universesViewPort.get(); }
    HVDMXUniverseViewerValues* getValues() const noexcept { return values; }

private:
    std::unique_ptr<Label> titleLbl;
    std::unique_ptr<Viewport> universesViewPort;
    HVDMXUniverseViewerValues* values = nullptr;   // owned by the viewport

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HVDMXUniverseViewer)
};

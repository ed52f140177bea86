/*
 * Gives consecutive DMX start addresses to a run of devices, from the row selected in the devices
 * table onward. The two sliders hold the first address and the number of rows to take. Patch turns
 * them into a plan through makePlan, which walks the selected interface's devices by row and
 * places each footprint straight after the previous one. After the user answers the confirmation,
 * the plan's commands (only on YES) and a table refresh go into the interface's own function
 * queue. The dialog closes as soon as Patch is handled, so the confirmation callback keeps copied
 * values and the interface pointer, never the dialog.
 */
#include "UXRDMAutoPatch.h"
#include "QKDialogs.h"
#include "QKValidate.h"
#include "UXAppDB.h"
#include "UXRDMDetailComponent.h"

// Shared with the detail panel, which shows the same warning before it opens this dialog.
const char* const UXRDMAutoPatch::notReadyText =
    "The interface is not ready yet: wait until \"Find RDM Interfaces\" has finished.";

namespace
{
    // Queued after either answer to the confirmation, so both tables are redrawn from the
    // interface's data.
    const char* const refreshCmd = "RDM_INTFCS_TABLE_REFRESH,RDM_DEVICES_TABLE_REFRESH:";
    // Highest DMX address; makePlan checks each device's last channel against it.
    constexpr int lastAddress = 512;

    void setUpLabel (Label& l)
    {
        l.setFont (Font (15.0f, Font::plain).withTypefaceStyle ("Regular"));
        l.setJustificationType (Justification::centredRight);
        l.setEditable (false, false, false);
    }

    void setUpSlider (Slider& s, double maximum)
    {
        // Whole steps from 1; the starting value 1 is set without notifying listeners.
        s.setRange (1.0, maximum, 1.0);
        s.setSliderStyle (Slider::IncDecButtons);
        s.setTextBoxStyle (Slider::TextBoxLeft, false, 60, 20);
        s.setValue (1.0, dontSendNotification);
    }
}

UXRDMAutoPatch::UXRDMAutoPatch (UXRDMDevicesListComponent* devicesTable)
    : devicesList (devicesTable)
{
    patchBtn = std::make_unique<TextButton> ("patchBtn");
    addAndMakeVisible (patchBtn.get());
    patchBtn->setButtonText (TRANS ("Patch"));

    cancelBtn = std::make_unique<TextButton> ("cancelBtn");
    addAndMakeVisible (cancelBtn.get());
    cancelBtn->setButtonText (TRANS ("Cancel"));

    for (auto* b : { patchBtn.get(), cancelBtn.get() })
    {
        b->setColour (TextButton::buttonColourId, Colour (0xffffc900));
        b->setColour (TextButton::textColourOffId, Colours::black);
    }

    startAdrLbl = std::make_unique<Label> ("new label", TRANS ("Start DMX Address"));
    addAndMakeVisible (startAdrLbl.get());
    setUpLabel (*startAdrLbl);
    startAdrLbl->setBounds (16, 16, 134, 24);

    totDeviceLbl = std::make_unique<Label> ("new label", TRANS ("Devices to patch"));
    addAndMakeVisible (totDeviceLbl.get());
    setUpLabel (*totDeviceLbl);
    totDeviceLbl->setBounds (16, 56, 134, 24);

    startAdrSld = std::make_unique<Slider> ("startAdrSld");
    addAndMakeVisible (startAdrSld.get());
    // The address slider stops at 511 and the count at 128; typed text goes through the parsers
    // below.
    setUpSlider (*startAdrSld, 511.0);
    startAdrSld->addListener (this);
    startAdrSld->setBounds (160, 16, 134, 24);

    totDeviceSld = std::make_unique<Slider> ("totDeviceSld");
    addAndMakeVisible (totDeviceSld.get());
    setUpSlider (*totDeviceSld, 128.0);
    totDeviceSld->addListener (this);
    totDeviceSld->setBounds (160, 56, 134, 24);

    // Typed values pass the same checks as everywhere; anything else keeps the value shown.
    startAdrSld->valueFromTextFunction = [s = startAdrSld.get()] (const String& text)
    {
        int address = 0;
        return qkParseDmxAddress (text, address) ? (double) address : s->getValue();
    };
    totDeviceSld->valueFromTextFunction = [s = totDeviceSld.get()] (const String& text)
    {
        int64 count = 0;
        return qkParseInteger (text, 1, 128, count) ? (double) count : s->getValue();
    };

    patchBtn->onClick = [this] { patchClicked(); };
    // Cancel only ends the modal state; nothing is queued.
    cancelBtn->onClick = [this] { closeDialog(); };

    setSize (300, 150);
}

UXRDMAutoPatch::~UXRDMAutoPatch()
{
    patchBtn.reset();
    cancelBtn.reset();
    startAdrLbl.reset();
    totDeviceLbl.reset();
    startAdrSld.reset();
    totDeviceSld.reset();
}

void UXRDMAutoPatch::paint (Graphics& g)
{
    g.fillAll (Colour (0xff505880));
}

void UXRDMAutoPatch::resized()
{
    const int h = getHeight();
    // The buttons sit either side of the centre with a 4% gap: at width 300, Patch spans x 49 to
    // 144 and Cancel spans 156 to 251, both 44 px above the bottom.
    patchBtn->setBounds (proportionOfWidth (0.48f) - 95, h - 44, 95, 24);
    cancelBtn->setBounds (proportionOfWidth (0.52f), h - 44, 95, 24);
}

// Required by Slider::Listener; the slider values are read only when Patch is clicked.
void UXRDMAutoPatch::sliderValueChanged (Slider*) {}

UXRDMAutoPatch::Plan UXRDMAutoPatch::makePlan (int firstRow, int start, int count)
{
    Plan plan;
    int address = start;
    bool fits = true;

    for (int i = 0; i < count; ++i)
    {
        auto* device = appDB->getSelectedIntfceDeviceAtIndex (firstRow + i);
        // Rows that give no device are skipped and counted neither as planned nor as left out.
        if (device == nullptr)
            continue;

        // A device with no slots still needs its start address to be a real one.
        const int footprint = (int) device->dmxFootprint;
        // fits only ever goes from true to false, so once one device would pass 512, every later
        // row is left out too. With start 500 and footprints of 10, the first device takes 500 to
        // 509, and the second would end at 519, so it and all after it are left out. A footprint
        // of 0 is checked as one channel and does not move address, so the next device gets the
        // same start.
        fits = fits && address + jmax (footprint, 1) - 1 <= lastAddress;
        if (! fits)
        {
            ++plan.leftOut;
            continue;
        }

        // Each command carries the device's quoted UID and its new start address.
        plan.commands.add ("SET_RDM_DEVICE_ADDRESS,INTERFACES_CMD_W:\"" + device->getUidString() + "\","
                           + String (address));
        address += footprint;
    }
    return plan;
}

void UXRDMAutoPatch::patchClicked()
{
    auto* intf = appDB != nullptr ? appDB->getSelectedInterface() : nullptr;
    const int row = devicesList != nullptr ? devicesList->getSelectedRow() : -1;

    // Without an interface, while it is busy with RDM, or with no row selected, the dialog just
    // closes.
    if (intf != nullptr && ! intf->isRdmBusy() && row >= 0)
    {
        if (intf->functionHandler == nullptr)
        {
            QKDialogs::get().tell (MessageBoxIconType::WarningIcon, "AutoPatch", notReadyText);
        }
        else
        {
            // Both slider ranges fit in uint16, so the casts keep the value.
            const auto start = (uint16) startAdrSld->getValue();
            const auto count = (uint16) totDeviceSld->getValue();
            const auto plan = makePlan (row, start, count);
            const String leftOut = plan.leftOut > 0
                ? "\n\n" + String (plan.leftOut) + " devices will be left out: their channels would pass DMX address 512."
                : String();

            // With no commands and nothing left out, the dialog closes without a message.
            if (plan.commands.isEmpty())
            {
                if (plan.leftOut > 0)
                    QKDialogs::get().tell (MessageBoxIconType::WarningIcon, "AutoPatch",
                                           "No device can be patched from DMX address " + String (start) + "." + leftOut);
            }
            else
            {
                const String message = "DMX Address will be assigned at " + String (plan.commands.size())
                                     + " devices starting from the selected one.\n\nDMX Address will start from "
                                     + String (start) + "." + leftOut + "\n\nDo you want to continue?";

                // The plan is made now, so what the box says is what goes out, whatever the
                // table does while the box is open.
                const int interfaceIndex = appDB->selectedInterface;
                // The callback runs after closeDialog, so it keeps the interface by index and
                // pointer and drops the answer if that index now holds another interface or the
                // queue is gone.
                QKDialogs::get().askChoice (MessageBoxIconType::QuestionIcon, "AutoPatch", message, "YES", "NO",
                                            [interfaceIndex, intf, commands = plan.commands] (bool yes)
                {
                    if (appDB == nullptr || appDB->rdmInterfaces->getInterfaceAtIndex (interfaceIndex) != intf
                        || intf->functionHandler == nullptr)
                        return;
                    if (yes)
                        for (auto& c : commands)
                            intf->functionHandler->addFunctionFromString (c);
                    intf->functionHandler->addFunctionFromString (refreshCmd);
                });
            }
        }
    }

    // Every path ends here, including the ones that only showed a box.
    closeDialog();
}

void UXRDMAutoPatch::closeDialog()
{
    // Does nothing when the component is not inside a DialogWindow.
    if (auto* window = findParentComponentOfClass<DialogWindow>())
        window->exitModalState (0);
}

#pragma once

#include <JuceHeader.h>
#include "UXAppDB.h"
#include "UXRDMDetailComponent.h"

// What the devices table shows, read from the table itself: a refresh is seen when a cell
// takes a value that the records got after the last refresh.
namespace qktest
{
    // The text of the DMX address cell of a row, or "" when the table has no cell there.
    inline String shownAddress (UXRDMDetailComponent& page, int row)
    {
        auto* label = dynamic_cast<Label*> (page.getDevicesList()->getTable().getCellComponent (3, row));
        return label != nullptr ? label->getText() : String();
    }

    // Gives every device of every interface the address, which the table shows only after
    // its next refresh.
    inline void moveAddresses (uint16 address)
    {
        auto& list = *appDB->rdmInterfaces;
        const ScopedLock sl (list.getLock());
        for (auto* intf : list)
            for (auto* port : intf->ports)
                for (auto* d : port->devices)
                    d->dmxStartAddress = address;
    }

    // The number of rows the table counted at its last refresh (a change of the row
    // selection repaints the rows but does not count them again).
    inline int countedRows (UXRDMDetailComponent& page)
    {
        auto& table = page.getDevicesList()->getTable();
        auto* content = table.getViewport()->getViewedComponent();
        return content != nullptr ? content->getHeight() / table.getRowHeight() : 0;
    }

    // Adds a device to the first port of every interface, so that only a refresh that
    // comes later counts it.
    inline void addDeviceEverywhere (uint8 serial)
    {
        auto& list = *appDB->rdmInterfaces;
        const ScopedLock sl (list.getLock());
        for (int i = 0; i < list.size(); ++i)
            if (auto* port = list.getInterfaceAtIndex (i)->ports[0])
                port->addDeviceIfNew (0x4d, 0x56, 0x7e, (uint8) i, 0, serial, 0, 0, 0, 0, 0, 0, 0);
    }

    // Leaves row 0 of the table selected as if the interface at index showed it, then puts
    // the selection back, so a later deselect can be seen whatever is selected now.
    inline void holdRowZeroSelected (UXRDMDetailComponent& page, int index)
    {
        auto& table = page.getDevicesList()->getTable();
        const int keep = appDB->selectedInterface;
        appDB->selectedInterface = index;
        table.updateContent();
        table.selectRow (0, true, true);
        appDB->selectedInterface = keep;
    }
}

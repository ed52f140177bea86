/*
 * Plugs a simulated fixture with start address 17 into a simulated Tolvo line and adds its UID to
 * the first port. A device-info request, driven only by the bench's ticks, must then bring 17 back
 * into that port's device list.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "sim/TolvoBench.h"
#include "sim/SimRdmFixture.h"

TEST (TolvoBench, AFixtureOnASimulatedLineAnswersDeviceInfoThroughThePass)
{
    TolvoBench bench;
    ASSERT_TRUE (bench.ready());
    auto& dev = bench.bus.plug ("TLV00001");
    SimRdmFixture fixture ({ 0x4d, 0x56, 0x12, 0x34, 0x56, 0x78 });
    fixture.dmxStartAddress = 17;
    dev.attach (fixture);

    bench.findInterfaces();
    auto* intf = bench.tolvoAt (0);
    ASSERT_NE (intf, nullptr);
    auto* port = intf->ports[0];
    port->addDeviceIfNew (0x4d, 0x56, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0);

    intf->getCmd_DeviceInfo (bench.now);
    ASSERT_TRUE (bench.tickUntil ([&] { return ! intf->isRdmBusy(); }, 1000));
    EXPECT_EQ (port->devices[0]->dmxStartAddress, 17);
}

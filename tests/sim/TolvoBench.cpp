/*
 * Builds a core under a fresh HOME on the simulated bus, creating the AppDB only inside a private
 * network, and drives the pass in 5 ms steps that move now and the bus clock together.
 */
#include "TolvoBench.h"

TolvoBench::TolvoBench()
    : netOk (qktest::enterPrivateNetwork())
{
    home.getFile().createDirectory();
    homeEnv = std::make_unique<qktest::ScopedEnv> ("HOME", home.getFile().getFullPathName());
    install = std::make_unique<SimD2XXInstall> (bus);
    if (netOk)
        db = std::make_unique<AppDB>();
}

TolvoBench::~TolvoBench()
{
    db.reset();
    install.reset();
    home.getFile().deleteRecursively();
}

void TolvoBench::findInterfaces()
{
    appDB->tolvo->findInterfaces();
}

void TolvoBench::tick (int passes)
{
    for (int i = 0; i < passes; ++i)
    {
        now += 5;
        bus.advanceMs (5);
        appDB->rdmInterfaces->stateHandler (now, appDB->tolvo.get(), appDB->artNet.get());
    }
}

bool TolvoBench::tickUntil (const std::function<bool()>& condition, uint32 maxMs)
{
    // The condition is checked before each pass and once after, so maxMs 20 allows at most five
    // passes.
    for (uint32 t = 0; t <= maxMs; t += 5)
    {
        if (condition())
            return true;
        tick();
    }
    return condition();
}

QKTolvoRDMInterface* TolvoBench::tolvoAt (int index) const
{
    auto* intf = appDB->rdmInterfaces->getInterfaceAtIndex (index);
    return intf != nullptr && intf->type == RDMIntfTolvo ? static_cast<QKTolvoRDMInterface*> (intf) : nullptr;
}

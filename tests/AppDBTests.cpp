/*
 * Tests how AppDB is built inside a private network with a temporary HOME: one broadcast record
 * per local address plus an all-zero one, the preferences folder on first and later starts, the
 * fallback when it cannot be made, and the empty selection at start.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "UXAppDB.h"
#include "TestSupport.h"

namespace
{
    // A fresh application-data folder for one test.
    struct FreshConfigHome
    {
        TemporaryFile dir;
        // The env is held by pointer so it is made only after the directory exists. The destructor
        // deletes the folder before the env member restores HOME.
        std::unique_ptr<qktest::ScopedEnv> env;

        FreshConfigHome()
        {
            dir.getFile().createDirectory();
            env = std::make_unique<qktest::ScopedEnv> ("HOME", dir.getFile().getFullPathName());
        }
        ~FreshConfigHome() { dir.getFile().deleteRecursively(); }

        // The folder the database is expected to make under HOME.
        String prefFolder() const { return dir.getFile().getFullPathName() + "/.config/Application Support/Quarvel"; }
    };

    // Keeps only the log lines starting "IP:", which are one per broadcast record.
    StringArray recordLines (const qktest::LogCapture& log)
    {
        StringArray result;
        for (auto& l : log.lines())
            if (l.startsWith ("IP:"))
                result.add (l);
        return result;
    }
}

TEST (AppDB, NetworkRecordsFollowTheLocalInterfaces)
{
    ASSERT_TRUE (qktest::enterPrivateNetwork());
    // qt0 gets a /24 and a /29 address, both with a computed broadcast ("brd +"). qt1 gets a /29
    // address with no broadcast.
    ASSERT_EQ (qktest::run ("ip link add qt0 type veth peer name qt0p"
                            " && ip addr add 198.18.1.10/24 brd + dev qt0"
                            " && ip addr add 198.18.2.5/29 brd + dev qt0"
                            " && ip link add qt1 type veth peer name qt1p"
                            " && ip addr add 198.18.3.9/29 dev qt1"
                            " && ip link set qt0 up && ip link set qt1 up"), 0);

    FreshConfigHome home;
    qktest::LogCapture log;
    AppDB db;

    // 198.18.2.5/29 has broadcast .7; the byte rule then gives a mask of .253 (it is only logged).
    // For 198.18.3.9, set up without a broadcast address, Linux reports the address itself.
    const StringArray expected {
        "IP:198.18.1.10 NM:255.255.255.0 BC:198.18.1.255",
        "IP:198.18.2.5 NM:255.255.255.253 BC:198.18.2.7",
        "IP:198.18.3.9 NM:255.255.255.255 BC:198.18.3.9",
        "IP:0.0.0.0 NM:0.0.0.0 BC:255.255.255.255",
    };
    EXPECT_EQ (recordLines (log), expected);

    ASSERT_EQ (db.nicBCastCnfs.size(), 4);
    EXPECT_EQ (db.nicBCastCnfs.getReference (1).bcAdr.toString(), "198.18.2.7");
    // Index 3 is the fourth record, the all-zero one, so the selected broadcast address is the
    // limited broadcast.
    EXPECT_EQ (db.selectedNIC, 3);
    EXPECT_EQ (db.getSelectedNICBCAdr(), "255.255.255.255");
    // Loopback is listed among the addresses but gets no record, and isLocalIPAdr is false for it.
    EXPECT_TRUE (db.ipAddresses.contains (IPAddress ("127.0.0.1")));
    for (auto& n : db.nicBCastCnfs)
        EXPECT_NE (n.ipAdr.toString(), "127.0.0.1");

    EXPECT_TRUE (db.isLocalIPAdr ("198.18.1.10"));
    EXPECT_FALSE (db.isLocalIPAdr ("127.0.0.1"));
    EXPECT_FALSE (db.isLocalIPAdr ("198.18.1.11"));

    const auto all = log.lines();
    // The section headers are logged with a leading newline, so they match only with it.
    EXPECT_TRUE (all.contains ("\nMAC Addresses:"));
    EXPECT_TRUE (all.contains ("\nIP Addresses:"));
    EXPECT_TRUE (all.contains ("\nNICBCastCnfs"));
    EXPECT_TRUE (all.contains ("198.18.2.5"));
}

TEST (AppDB, LoopbackOnlyGivesTheOneLimitedBroadcastRecord)
{
    ASSERT_TRUE (qktest::enterPrivateNetwork());
    FreshConfigHome home;
    AppDB db;
    // With only loopback present, just the all-zero record is left.
    ASSERT_EQ (db.nicBCastCnfs.size(), 1);
    EXPECT_EQ (db.nicBCastCnfs.getReference (0).ipAdr.toString(), "0.0.0.0");
    EXPECT_EQ (db.nicBCastCnfs.getReference (0).netMask.toString(), "0.0.0.0");
    EXPECT_EQ (db.getSelectedNICBCAdr(), "255.255.255.255");
}

TEST (AppDB, FirstStartCreatesThePreferencesFolderAndWorksInIt)
{
    ASSERT_TRUE (qktest::enterPrivateNetwork());
    FreshConfigHome home;
    // The folder holding the test executable, where a later start keeps its working folder.
    const auto appFolder = File::getSpecialLocation (File::currentApplicationFile).getParentDirectory().getFullPathName();

    {
        qktest::LogCapture log;
        AppDB db;
        // The global appDB points at the live instance and is null again once it is destroyed.
        EXPECT_EQ (appDB, &db);
        EXPECT_EQ (db.prefFolder, home.prefFolder());
        EXPECT_TRUE (File (home.prefFolder()).isDirectory());
        EXPECT_EQ (db.workingFolder, home.prefFolder());
        EXPECT_EQ (db.prefPath, home.prefFolder() + "/hv_pref.xml");
        EXPECT_EQ (db.confPath, home.prefFolder() + "/hv_cnf.xml");
        EXPECT_TRUE (log.contains ("Quarvel - Ver 3.0.8"));
        EXPECT_TRUE (log.contains ("Working    folder: " + home.prefFolder()));
        EXPECT_TRUE (log.contains ("Prefereces folder: " + home.prefFolder()));
        EXPECT_TRUE (log.contains ("App DB: " + home.prefFolder() + "/hv_cnf.xml"));
        bool freeSpace = false;
        for (auto& l : log.lines())
            freeSpace = freeSpace || (l.startsWith ("Free disk space: ") && l.substring (17).containsOnly ("0123456789"));
        EXPECT_TRUE (freeSpace);
        // Building the database writes no preferences file.
        EXPECT_FALSE (File (home.prefFolder() + "/hv_pref.xml").exists()) << "nothing is stored";
    }
    EXPECT_EQ (appDB, nullptr);

    // A second database in the same HOME finds the folder already there. Its working folder and
    // confPath move to the application folder, while prefPath stays in the preferences folder.
    AppDB second;
    EXPECT_EQ (second.workingFolder, appFolder);
    EXPECT_EQ (second.prefPath, home.prefFolder() + "/hv_pref.xml");
    EXPECT_EQ (second.confPath, appFolder + "/hv_cnf.xml");
}

TEST (AppDB, UncreatablePreferencesFolderKeepsTheApplicationFolder)
{
    ASSERT_TRUE (qktest::enterPrivateNetwork());
    // A plain file where the application-data folder should be.
    TemporaryFile home;
    ASSERT_TRUE (home.getFile().createDirectory().wasOk());
    // A file named .config stops the folder from being created under it.
    ASSERT_TRUE (home.getFile().getChildFile (".config").replaceWithText ("not a folder"));
    qktest::ScopedEnv env ("HOME", home.getFile().getFullPathName());
    qktest::LogCapture log;

    AppDB db;
    EXPECT_TRUE (log.contains ("pref folder error"));
    EXPECT_EQ (db.workingFolder, File::getSpecialLocation (File::currentApplicationFile).getParentDirectory().getFullPathName());
    // When the folder cannot be made, prefPath stays empty.
    EXPECT_TRUE (db.prefPath.isEmpty());
    home.getFile().deleteRecursively();
}

TEST (AppDB, SelectionStartsEmpty)
{
    ASSERT_TRUE (qktest::enterPrivateNetwork());
    FreshConfigHome home;
    AppDB db;
    // Interface and device start at -1 (none), while universe and channel start at 0. The getters
    // therefore return null and a count of zero.
    EXPECT_EQ (db.selectedInterface, -1);
    EXPECT_EQ (db.selectedDevice, -1);
    EXPECT_EQ (db.selectedUniverse, 0);
    EXPECT_EQ (db.selectedChannel, 0);
    EXPECT_EQ (db.getSelectedInterface(), nullptr);
    EXPECT_EQ (db.getSelectedIntfceDevicesCount(), 0);
    EXPECT_EQ (db.getSelectedIntfceDeviceAtIndex (0), nullptr);
    EXPECT_EQ (db.getSelectedDevice(), nullptr);
    ASSERT_NE (db.dmxUniverses, nullptr);
    // Both universe arrays start with 512 entries, and the function handler's queue starts empty.
    EXPECT_EQ (db.dmxUniverses->size(), 512);
    EXPECT_EQ (db.dmxUniverses2->size(), 512);
    ASSERT_NE (db.functionHandler, nullptr);
    EXPECT_TRUE (db.functionHandler->queue.isEmpty());
}

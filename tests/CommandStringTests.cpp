/*
 * Tests how QKFunction reads and writes its command chains. QKFunction::fromString takes
 * comma-separated step names, optionally followed by a colon and comma-separated parameters, and
 * returns a new chain or null. The chain's functions list holds the step numbers in order, and its
 * parameters list holds name/value pairs whose name is the kind letter. QKFunctionNames maps each
 * step number back to the name fromString accepts. toXML and fromXML carry the current step and
 * the parameters through an XML element.
 */
#include <JuceHeader.h>
#include <gtest/gtest.h>
#include "QKFunction.h"

namespace
{
    // One expected parameter: kind is the name it must carry, number is compared for "i" and "d",
    // and text is compared only for "s".
    struct Param
    {
        const char* kind;  // "i", "d" or "s"
        double number;
        const char* text;
    };

    struct ParseCase
    {
        const char* text;
        std::vector<int> chain;  // empty: no command
        std::vector<Param> params;
    };

    // Six names and one parameter; the case below expects steps 4, 5, 15, 49, 6, 7 in the order
    // written and 500 read as an integer.
    const char* findChain =
        "FIND_RDM_INTFCS,FIND_RDM_INTFCS_W,GET_ARTNET_INTFCS_INFO,WAIT_TO,RDM_INTFCS_TABLE_REFRESH,RDM_INTFCS_FCALL_UD:500";

    const std::vector<ParseCase> parseCases =
    {
        { findChain, { 4, 5, 15, 49, 6, 7 }, { { "i", 500, "" } } },
        { "find_rdm_intfcs", {}, {} },
        { ":WAIT_TO", {}, {} },
        { "", {}, {} },
        { "WAIT_TO, GET_ZDAX_INFO", { 49 }, {} },
        { "RDM_DEVICES_FW_UD:", { 41 }, {} },
        { "RDM_DEVICES_FW_UD", { 41 }, {} },
        { "SET_ZDAX_IP_ADDRESS:\"192.168.1.20\"", { 28 }, { { "s", 0, "192.168.1.20" } } },
        { "SET_ZDAX_IP_ADDRESS:192.168.1.20", { 28 }, { { "d", 192.168, "" } } },
        { "SET_RDM_DEVICE_ADDRESS:\"4d:56:12:34:56:78\",17", { 24 },
          { { "s", 0, "4d:56:12:34:56:78" }, { "i", 17, "" } } },
        { "NONE:-5, 7,.5,12ab,1.2.3,", { 0 },
          { { "s", 0, "-5" }, { "s", 0, " 7" }, { "s", 0, ".5" }, { "i", 12, "" }, { "d", 1.2, "" }, { "s", 0, "" } } },
        { "WAIT_TO:\"a,b\"", { 49 }, { { "s", 0, "a" }, { "s", 0, "b" } } },
        { "WAIT_TO:\"\"x\"y\"\"", { 49 }, { { "s", 0, "x\"y" } } },
        { "NONE", { 0 }, {} },
        { "WAIT_TO,WAIT_TO,,QUIT,", { 49, 49, 50 }, {} },
        { "NOPE:1,2", {}, {} },
        { "WAIT_TO:99999999999", { 49 }, { { "i", 2147483647.0, "" } } },
    };
}

TEST (CommandString, NameTableHoldsEveryStepAtItsValue)
{
    ASSERT_EQ (QKFunctionTypeCount, 51);
    EXPECT_STREQ (QKFunctionNames[NONE], "NONE");
    EXPECT_STREQ (QKFunctionNames[FIND_RDM_INTFCS], "FIND_RDM_INTFCS");
    EXPECT_STREQ (QKFunctionNames[ZDAX_FW_UPDATE], "ZDAX_FW_UPDATE");
    EXPECT_STREQ (QKFunctionNames[INTERFACES_CMD_W], "INTERFACES_CMD_W");
    EXPECT_STREQ (QKFunctionNames[QUIT], "QUIT");
    EXPECT_EQ ((int) WAIT_TO, 49);

    // Every name must parse back to its own index, so the table order and the enum stay in step.
    for (int i = 0; i < QKFunctionTypeCount; ++i)
    {
        std::unique_ptr<QKFunction> f (QKFunction::fromString (QKFunctionNames[i]));
        ASSERT_NE (f, nullptr) << QKFunctionNames[i];
        EXPECT_EQ ((int) f->getFunction(), i) << QKFunctionNames[i];
    }
}

TEST (CommandString, RefreshFragmentEndsWithCommaAndChainsSevenReads)
{
    // The fragment ends in a comma so another step name can be appended directly.
    const String fragment (RDM_REFRESH_CMD);
    EXPECT_TRUE (fragment.endsWith (","));

    std::unique_ptr<QKFunction> f (QKFunction::fromString (fragment + "RDM_DEVICES_TABLE_REFRESH"));
    ASSERT_NE (f, nullptr);
    // Seven reads, 17 to 23, each followed by step 47, then 14 from the appended
    // RDM_DEVICES_TABLE_REFRESH.
    const std::vector<int> expected { 17, 47, 18, 47, 19, 47, 20, 47, 21, 47, 22, 47, 23, 47, 14 };
    ASSERT_EQ (f->functions.size(), (int) expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ ((int) f->functions[(int) i], expected[i]);
}

TEST (CommandString, ParsesAsTheGrammarSays)
{
    for (auto& c : parseCases)
    {
        SCOPED_TRACE (c.text);
        std::unique_ptr<QKFunction> f (QKFunction::fromString (String::fromUTF8 (c.text)));

        // An empty expected chain means fromString must return null.
        if (c.chain.empty())
        {
            EXPECT_EQ (f, nullptr);
            continue;
        }

        ASSERT_NE (f, nullptr);
        // A parsed chain starts with sync set and not yet started, unlike a default-built one.
        EXPECT_TRUE (f->sync);
        EXPECT_FALSE (f->started);
        ASSERT_EQ (f->functions.size(), (int) c.chain.size());
        for (size_t i = 0; i < c.chain.size(); ++i)
            EXPECT_EQ ((int) f->functions[(int) i], c.chain[i]);

        ASSERT_EQ (f->parameters.size(), (int) c.params.size());
        for (size_t i = 0; i < c.params.size(); ++i)
        {
            auto* p = f->parameters[(int) i];
            EXPECT_EQ (p->name.toString(), String (c.params[i].kind)) << "parameter " << i;
            if (String (c.params[i].kind) == "s")
            {
                EXPECT_TRUE (p->value.isString());
                EXPECT_EQ (p->value.toString(), String::fromUTF8 (c.params[i].text)) << "parameter " << i;
            }
            else
            {
                // Integers are held as doubles too; the kind shows only in the parameter's name.
                EXPECT_TRUE (p->value.isDouble()) << "numbers are held as doubles";
                EXPECT_DOUBLE_EQ ((double) p->value, c.params[i].number) << "parameter " << i;
            }
        }
    }
}

TEST (CommandString, EmptyChainReadsAsNone)
{
    // A default chain is empty and getFunction reports NONE for it; once a step is added it
    // reports that step.
    QKFunction f;
    EXPECT_EQ (f.getFunction(), NONE);
    EXPECT_FALSE (f.sync);
    f.addSubFunction (WAIT_TO);
    EXPECT_EQ (f.getFunction(), WAIT_TO);
}

TEST (CommandString, CopyDuplicatesParameters)
{
    std::unique_ptr<QKFunction> f (QKFunction::fromString ("WAIT_TO,QUIT:\"x\",3"));
    ASSERT_NE (f, nullptr);
    f->started = true;

    // The original is destroyed before the copy is read, so the copy's parameters must be its own
    // and not pointers into the original.
    QKFunction copy (*f);
    f.reset();

    EXPECT_TRUE (copy.sync);
    EXPECT_TRUE (copy.started);
    ASSERT_EQ (copy.functions.size(), 2);
    ASSERT_EQ (copy.parameters.size(), 2);
    EXPECT_EQ (copy.parameters[0]->value.toString(), "x");
    EXPECT_DOUBLE_EQ ((double) copy.parameters[1]->value, 3.0);
}

TEST (CommandString, XmlFormKeepsCurrentStepAndParameters)
{
    std::unique_ptr<QKFunction> f (QKFunction::fromString ("SET_DMX_PERSONALITY,WAIT_TO:\"4d:56:00:00:00:01\",2,0.5"));
    ASSERT_NE (f, nullptr);
    // The XML keeps only the current step, so the chain comes back with one step but all three
    // parameters.
    std::unique_ptr<XmlElement> xml (f->toXML());
    EXPECT_EQ (xml->getTagName(), "FUNCTION");
    EXPECT_EQ (xml->getStringAttribute ("ID"), "SET_DMX_PERSONALITY");

    std::unique_ptr<QKFunction> back (QKFunction::fromXML (xml.get()));
    ASSERT_NE (back, nullptr);
    EXPECT_TRUE (back->sync);
    ASSERT_EQ (back->functions.size(), 1);
    EXPECT_EQ (back->getFunction(), SET_DMX_PERSONALITY);
    ASSERT_EQ (back->parameters.size(), 3);
    EXPECT_EQ (back->parameters[0]->value.toString(), "4d:56:00:00:00:01");
    EXPECT_DOUBLE_EQ ((double) back->parameters[2]->value, 0.5);

    // A tag other than FUNCTION gives null; an unknown ID still gives a chain, with step -1.
    XmlElement other ("OTHER");
    EXPECT_EQ (QKFunction::fromXML (&other), nullptr);

    XmlElement unknown ("FUNCTION");
    unknown.setAttribute ("ID", "NO_SUCH_STEP");
    std::unique_ptr<QKFunction> u (QKFunction::fromXML (&unknown));
    ASSERT_NE (u, nullptr);
    EXPECT_EQ ((int) u->getFunction(), -1);
    std::unique_ptr<XmlElement> again (u->toXML()); // must not read outside the name table
    EXPECT_EQ (again->getStringAttribute ("ID"), "");
}

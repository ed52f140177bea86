// The test-sequence file: the bytes written for a page, the reader's rules and its refusals
// of hostile files, and the page's Load and Save through the dialog seam.
#include "QuickShowSupport.h"
#include "QKTestSequence.h"
#include "ScriptedDialogs.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using qktest::QuickShowTest;

namespace
{
    QKTestSequenceRead readText (const String& text, QKTestSequence& seq)
    {
        return qkReadTestSequence (text.toRawUTF8(), text.getNumBytesAsUTF8(), seq);
    }

    // The file written out line by line from the format's rules, independent of the
    // writer: declaration, blank line, root, 256 cues of 512 channels, CR LF everywhere.
    std::string expectedFile (const std::function<String (int)>& fadeText, const std::function<int (int, int)>& value)
    {
        std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<TEST_SEQ_DATA>\r\n";
        for (int i = 0; i < 256; ++i)
        {
            s += "  <CUE pageId=\"" + std::to_string (i / 8) + "\" cueId=\"" + std::to_string (i % 8)
               + "\" fadeIn=\"" + fadeText (i).toStdString() + "\">\r\n";
            for (int k = 0; k < 512; ++k)
                s += "    <CHANNEL chId=\"" + std::to_string (k + 1) + "\" chValue=\"" + std::to_string (value (i, k)) + "\"/>\r\n";
            s += "  </CUE>\r\n";
        }
        s += "</TEST_SEQ_DATA>\r\n";
        return s;
    }

    // The text in UTF-16 with its byte-order mark.
    std::string utf16 (const std::u16string& text, bool bigEndian)
    {
        std::string s = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const auto u : text)
        {
            const char hi = (char) (u >> 8), lo = (char) (u & 0xff);
            s += bigEndian ? hi : lo;
            s += bigEndian ? lo : hi;
        }
        return s;
    }

    std::string bytesOf (const MemoryBlock& b) { return std::string (static_cast<const char*> (b.getData()), b.getSize()); }

    // Varied cues: fade texts as the XML library writes those doubles, values from a pattern.
    double variedFade (int i)
    {
        switch (i)
        {
            case 0: return 2.0;
            case 1: return 0.0;
            case 2: return 1.5;
            case 9: return 0.1;
            case 17: return -1.0;
            case 100: return 12.25;
            case 255: return 2147483.647;
            default: return (double) (i % 5);
        }
    }

    String variedFadeText (int i)
    {
        switch (i)
        {
            case 0: return "2.0";
            case 1: return "0.0";
            case 2: return "1.5";
            case 9: return "0.1";
            case 17: return "-1.0";
            case 100: return "12.25";
            case 255: return "2.147483647e6";
            default: return String (i % 5) + ".0";
        }
    }

    int variedValue (int i, int k) { return (i * 31 + k * 7) & 0xff; }

    std::unique_ptr<QKTestSequence> variedSequence()
    {
        auto seq = std::make_unique<QKTestSequence>();
        for (int i = 0; i < 256; ++i)
        {
            seq->cues[(size_t) i].fadeTime = variedFade (i);
            for (int k = 0; k < 512; ++k)
                seq->cues[(size_t) i].values[(size_t) k] = (uint8) variedValue (i, k);
        }
        return seq;
    }

    bool sameSequence (const QKTestSequence& a, const QKTestSequence& b)
    {
        for (int i = 0; i < 256; ++i)
            if (a.cues[(size_t) i].fadeTime != b.cues[(size_t) i].fadeTime || a.cues[(size_t) i].values != b.cues[(size_t) i].values)
                return false;
        return true;
    }
}

TEST (TestSequenceFile, TheDefaultSequenceIsWrittenByteForByte)
{
    const QKTestSequence empty;
    const auto bytes = bytesOf (qkWriteTestSequence (empty));
    const auto expected = expectedFile ([] (int) { return String ("0.0"); }, [] (int, int) { return 0; });
    EXPECT_EQ (bytes.substr (0, 120), expected.substr (0, 120));
    ASSERT_EQ (bytes.size(), expected.size());
    EXPECT_TRUE (bytes == expected);
    // No BOM, no bare LF.
    EXPECT_EQ (bytes.substr (0, 5), "<?xml");
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n')
        {
            ASSERT_EQ (bytes[i - 1], '\r') << i;
        }
}

TEST (TestSequenceFile, VariedCuesAreWrittenByteForByteAndReadBack)
{
    const auto seq = variedSequence();
    const auto bytes = bytesOf (qkWriteTestSequence (*seq));
    const auto expected = expectedFile (variedFadeText, variedValue);
    ASSERT_EQ (bytes.size(), expected.size());
    EXPECT_TRUE (bytes == expected);
    EXPECT_NE (bytes.find ("  <CUE pageId=\"1\" cueId=\"1\" fadeIn=\"0.1\">\r\n"), std::string::npos);

    QKTestSequence back;
    ASSERT_EQ (qkReadTestSequence (bytes.data(), bytes.size(), back), QKTestSequenceRead::ok);
    EXPECT_TRUE (sameSequence (back, *seq));

    // The same document built as JUCE elements and written in JUCE's default format.
    XmlElement root ("TEST_SEQ_DATA");
    for (int i = 0; i < 256; ++i)
    {
        auto* e = root.createNewChildElement ("CUE");
        e->setAttribute ("pageId", i >> 3);
        e->setAttribute ("cueId", i & 7);
        e->setAttribute ("fadeIn", variedFade (i));
        for (int k = 0; k < 512; ++k)
        {
            auto* c = e->createNewChildElement ("CHANNEL");
            c->setAttribute ("chId", k + 1);
            c->setAttribute ("chValue", variedValue (i, k));
        }
    }
    MemoryOutputStream juceText;
    root.writeTo (juceText);
    EXPECT_TRUE (bytes == bytesOf (juceText.getMemoryBlock()));
}

TEST (TestSequenceFile, EveryWrittenFileReadsBackToTheSameCues)
{
    const struct { const char* what; std::function<double (int)> fade; std::function<int (int, int)> value; } cases[] = {
        { "the default sequence", [] (int) { return 0.0; }, [] (int, int) { return 0; } },
        { "the largest file", [] (int) { return -qkMaxFadeSeconds; }, [] (int, int) { return 255; } },
        { "the longest fades either way", [] (int i) { return i % 2 == 0 ? qkMaxFadeSeconds : -qkMaxFadeSeconds; }, [] (int i, int k) { return (i + k) % 2 == 0 ? 255 : 100; } },
        { "fractions", [] (int i) { const double f[] = { 0.04, 1234.5, 0.001, 99999.999, -0.25, 0.5, 7.0, 1.0e-5 }; return f[i % 8]; },
          [] (int i, int k) { return (i * 131 + k * 17 + 5) & 0xff; } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto seq = std::make_unique<QKTestSequence>();
        for (int i = 0; i < 256; ++i)
        {
            seq->cues[(size_t) i].fadeTime = c.fade (i);
            for (int k = 0; k < 512; ++k)
                seq->cues[(size_t) i].values[(size_t) k] = (uint8) c.value (i, k);
        }
        const auto bytes = qkWriteTestSequence (*seq);
        auto back = std::make_unique<QKTestSequence>();
        for (auto& q : back->cues)
        {
            q.fadeTime = 8.0;
            q.values.fill (9);
        }
        std::array<bool, 256> named {};
        ASSERT_EQ (qkReadTestSequence (bytes.getData(), bytes.getSize(), *back, &named), QKTestSequenceRead::ok);
        EXPECT_TRUE (sameSequence (*back, *seq));
        for (auto n : named)
            ASSERT_TRUE (n);
    }
}

TEST (TestSequenceFile, TheReadingRulesOfTheFormat)
{
    struct Case
    {
        const char* what;
        const char* body;       // the root's content
        int cue;                // the one cue expected to change, -1 for none
        double fade;
        std::vector<std::pair<int, int>> channels;   // (channel, value) expected in that cue
    };
    const Case cases[] = {
        { "one cue, one clamped value", R"(<CUE pageId="2" cueId="3" fadeIn="1.5"><CHANNEL chId="10" chValue="300"/></CUE>)",
          19, 1.5, { { 9, 255 } } },
        { "pageId beyond the cues", R"(<CUE pageId="40" cueId="0" fadeIn="1.5"><CHANNEL chId="1" chValue="5"/></CUE>)",
          -1, 0, {} },
        { "cueId beyond 7 still addresses by index", R"(<CUE pageId="0" cueId="9" fadeIn="3"/>)", 9, 3.0, {} },
        { "missing attributes", R"(<CUE><CHANNEL chValue="44"/><CHANNEL chId="2"/></CUE>)", 0, 0.0, { { 0, 44 }, { 1, 0 } } },
        { "chId 0 and 513 are ignored", R"(<CUE pageId="1" fadeIn="1"><CHANNEL chId="0" chValue="1"/><CHANNEL chId="513" chValue="1"/><CHANNEL chId="512" chValue="8"/></CUE>)",
          8, 1.0, { { 511, 8 } } },
        { "element names in any case", R"(<cue pageId="0" cueId="4" fadeIn="2.5"><Channel chId="3" chValue="9"/></cue>)",
          4, 2.5, { { 2, 9 } } },
        { "attribute names only as written", R"(<CUE PAGEID="3" cueid="2" FadeIn="9"><CHANNEL CHID="5" chValue="6"/></CUE>)",
          0, 0.0, { { 0, 6 } } },
        { "numbers read from the start of the text", R"(<CUE pageId="2.9" cueId=" 1x" fadeIn="0.25s"><CHANNEL chId="7abc" chValue="12.8"/><CHANNEL chId="abc" chValue="3"/></CUE>)",
          17, 0.25, { { 6, 12 } } },     // chId "abc" reads 0: no channel
        { "other elements are skipped with their children", R"(<NOTE><CUE pageId="0" cueId="1" fadeIn="4"/></NOTE><CUE pageId="0" cueId="2" fadeIn="4"><X chId="1" chValue="1"/></CUE>)",
          2, 4.0, {} },
        { "a later element wins", R"(<CUE cueId="6" fadeIn="1"><CHANNEL chId="1" chValue="1"/><CHANNEL chId="2" chValue="2"/></CUE><CUE cueId="6" fadeIn="2"><CHANNEL chId="1" chValue="9"/></CUE>)",
          6, 2.0, { { 0, 9 }, { 1, 2 } } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QKTestSequence seq;
        for (auto& cue : seq.cues)
            cue.values.fill (77);
        const QKTestSequence before = seq;
        std::array<bool, 256> named {};
        const String text = String ("<?xml version=\"1.0\"?>\n<TEST_SEQ_DATA>") + c.body + "</TEST_SEQ_DATA>";
        ASSERT_EQ (qkReadTestSequence (text.toRawUTF8(), text.getNumBytesAsUTF8(), seq, &named), QKTestSequenceRead::ok);
        for (int i = 0; i < 256; ++i)
        {
            const auto& got = seq.cues[(size_t) i];
            auto want = before.cues[(size_t) i];
            if (i == c.cue)
            {
                want.fadeTime = c.fade;
                for (auto& [ch, v] : c.channels)
                    want.values[(size_t) ch] = (uint8) v;
            }
            ASSERT_EQ (got.fadeTime, want.fadeTime) << "cue " << i;
            ASSERT_TRUE (got.values == want.values) << "cue " << i;
            if (i == c.cue)
            {
                EXPECT_TRUE (named[(size_t) i]);
            }
        }
    }
}

TEST (TestSequenceFile, OverflowingNumbersAreRangeCheckedNotWrapped)
{
    const struct { const char* what; const char* cue; const char* channel; int changedCue; int channel0; int value; double fade; } cases[] = {
        // 536870912 x 8 wraps to 0 in 32 bits; 268435456 x 8 to INT_MIN.
        { "page 2^29", R"(pageId="536870912" cueId="0")", R"(chId="1" chValue="1")", -1, 0, 0, 0 },
        { "page 2^28", R"(pageId="268435456" cueId="0")", R"(chId="1" chValue="1")", -1, 0, 0, 0 },
        { "page overflowing 64 bits", R"(pageId="99999999999999999999999" cueId="0")", R"(chId="1" chValue="1")", -1, 0, 0, 0 },
        { "cue INT_MIN", R"(pageId="0" cueId="-2147483648")", R"(chId="1" chValue="1")", -1, 0, 0, 0 },
        { "page and cue that sum into range in 32 bits", R"(pageId="-268435456" cueId="2147483647")", R"(chId="1" chValue="1")", -1, 0, 0, 0 },
        { "channel INT_MIN", R"(cueId="3")", R"(chId="-2147483648" chValue="5")", 3, -1, 0, 0 },
        { "channel 2^32 + 1", R"(cueId="3")", R"(chId="4294967297" chValue="5")", 3, -1, 0, 0 },
        { "value below 0", R"(cueId="3")", R"(chId="1" chValue="-5")", 3, 0, 0, 0 },
        { "value 256", R"(cueId="3")", R"(chId="1" chValue="256")", 3, 0, 255, 0 },
        { "value 2^32 + 1", R"(cueId="3")", R"(chId="1" chValue="4294967297")", 3, 0, 255, 0 },
        { "value far beyond 64 bits", R"(cueId="3")", R"(chId="1" chValue="-99999999999999999999999")", 3, 0, 0, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QKTestSequence seq;
        for (auto& cue : seq.cues)
            cue.values.fill (77);
        const String text = String ("<TEST_SEQ_DATA><CUE ") + c.cue + "><CHANNEL " + c.channel + "/></CUE></TEST_SEQ_DATA>";
        ASSERT_EQ (readText (text, seq), QKTestSequenceRead::ok);
        for (int i = 0; i < 256; ++i)
            for (int k = 0; k < 512; ++k)
            {
                const int want = i == c.changedCue && k == c.channel0 ? c.value : 77;
                ASSERT_EQ ((int) seq.cues[(size_t) i].values[(size_t) k], want) << i << " " << k;
            }
    }
}

TEST (TestSequenceFile, FadeTimesThatAreNoNumberOrOutOfRangeAreStoredSafely)
{
    const struct { const char* text; double fade; } cases[] = {
        { "nan", 0.0 }, { "NaN", 0.0 }, { "inf", qkMaxFadeSeconds }, { "1e999", qkMaxFadeSeconds }, { "-1e999", -qkMaxFadeSeconds },
        { "3000000", qkMaxFadeSeconds }, { "-2147483.648", -qkMaxFadeSeconds }, { "2147483.5", 2147483.5 },
        { "", 0.0 }, { "abc", 0.0 }, { "-0.5", -0.5 },
        // Exponents and mantissas longer than the XML library's reader can add up.
        { "1e2147483648", qkMaxFadeSeconds }, { "-1.5E+99999999999", -qkMaxFadeSeconds }, { "7e-99999999999", 0.0 },
        { "0.0e99999999999", 0.0 }, { "1.5e00000000000000000001", 15.0 }, { "2e0000000000000000000", 2.0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        QKTestSequence seq;
        seq.cues[5].fadeTime = 9.0;
        const String text = String ("<TEST_SEQ_DATA><CUE cueId=\"5\" fadeIn=\"") + c.text + "\"/></TEST_SEQ_DATA>";
        ASSERT_EQ (readText (text, seq), QKTestSequenceRead::ok);
        EXPECT_EQ (seq.cues[5].fadeTime, c.fade);
        EXPECT_FALSE (std::isnan (seq.cues[5].fadeTime));
    }
}

TEST (TestSequenceFile, FilesThatAreNotSequencesChangeNothing)
{
    const struct { const char* what; std::string bytes; QKTestSequenceRead result; } cases[] = {
        { "not XML", "this is not a sequence", QKTestSequenceRead::notReadable },
        { "empty", "", QKTestSequenceRead::notReadable },
        { "broken half-way", R"(<TEST_SEQ_DATA><CUE cueId="0" fadeIn="3"><CHANNEL chId="1" chValue="9"/></CUE><CUE cueId="1" fadeIn=)",
          QKTestSequenceRead::notReadable },
        { "unclosed root", R"(<TEST_SEQ_DATA><CUE cueId="0" fadeIn="3"/>)", QKTestSequenceRead::notReadable },
        { "another root", R"(<?xml version="1.0"?><OTHER><CUE cueId="0" fadeIn="3"/></OTHER>)", QKTestSequenceRead::otherRoot },
        { "a DTD", "<!DOCTYPE TEST_SEQ_DATA [<!ENTITY a \"&a;&a;\">]><TEST_SEQ_DATA><CUE cueId=\"0\" fadeIn=\"&a;\"/></TEST_SEQ_DATA>",
          QKTestSequenceRead::notReadable },
        { "a DTD in lower case", "<!doctype x><TEST_SEQ_DATA/>", QKTestSequenceRead::notReadable },
        { "deep nesting", "<TEST_SEQ_DATA>" + [] { std::string s; for (int i = 0; i < 200000; ++i) s += "<a>"; return s; }(),
          QKTestSequenceRead::notReadable },
        { "nesting just too deep", [] { std::string s = "<TEST_SEQ_DATA>"; for (int i = 0; i < 32; ++i) s += "<a>"; for (int i = 0; i < 32; ++i) s += "</a>"; return s + "</TEST_SEQ_DATA>"; }(),
          QKTestSequenceRead::notReadable },
        { "a NUL byte", std::string ("<TEST_SEQ_DATA>\0<CUE cueId=\"0\" fadeIn=\"3\"/></TEST_SEQ_DATA>", 58), QKTestSequenceRead::notReadable },
        { "a truncated UTF-8 sequence at the end", "<TEST_SEQ_DATA/>\xF0\x9F", QKTestSequenceRead::notReadable },
        { "a processing instruction in a start tag", "<TEST_SEQ_DATA><CUE cueId=\"0\"?>x<T<?xml a=\"1\"?>b</CUE></TEST_SEQ_DATA>",
          QKTestSequenceRead::notReadable },
        { "found by the fuzzer (Windows-1252)", std::string ("<TESTDATA>\xA0ror<??>\x9A\xA0", 20), QKTestSequenceRead::notReadable },
        // A reference without digits, then tags that nest without end.
        { "nesting behind a quote that a reference takes", "<TEST_SEQ_DATA a=\"&#x\" b=\">" + [] { std::string s; for (int i = 0; i < 200000; ++i) s += "<a>"; return s; }() + "\">",
          QKTestSequenceRead::notReadable },
        { "a reference running into the end, in a value", "<TEST_SEQ_DATA a=\"&#x00", QKTestSequenceRead::notReadable },
        { "a reference running into the end, in text", "<TEST_SEQ_DATA><CUE/>&#X", QKTestSequenceRead::notReadable },
        // Not well-formed, each with a cue 0 that a lax reader would take.
        { "mismatched end tags", R"(<TEST_SEQ_DATA><CUE cueId="0" fadeIn="3"></CHANNEL></WHATEVER>)", QKTestSequenceRead::notReadable },
        { "an end tag of another element", R"(<TEST_SEQ_DATA><CUE cueId="0" fadeIn="3"></CHANNEL></TEST_SEQ_DATA>)", QKTestSequenceRead::notReadable },
        { "'<' in an attribute value", R"(<TEST_SEQ_DATA><CUE cueId="0" fadeIn="3<"/></TEST_SEQ_DATA>)", QKTestSequenceRead::notReadable },
        { "an unknown entity", R"(<TEST_SEQ_DATA><CUE cueId="0" fadeIn="3&x;"/></TEST_SEQ_DATA>)", QKTestSequenceRead::notReadable },
        { "an unknown entity in text", R"(<TEST_SEQ_DATA><CUE cueId="0" fadeIn="3"/>&nbsp;</TEST_SEQ_DATA>)", QKTestSequenceRead::notReadable },
        { "a reference to no character", R"(<TEST_SEQ_DATA><CUE cueId="0" fadeIn="3&#0;"/></TEST_SEQ_DATA>)", QKTestSequenceRead::notReadable },
        { "an attribute given twice", R"(<TEST_SEQ_DATA><CUE cueId="0" fadeIn="3" fadeIn="4"/></TEST_SEQ_DATA>)", QKTestSequenceRead::notReadable },
        { "an unquoted attribute value", R"(<TEST_SEQ_DATA><CUE cueId=0 fadeIn="3"/></TEST_SEQ_DATA>)", QKTestSequenceRead::notReadable },
        { "text after the root", R"(<TEST_SEQ_DATA><CUE cueId="0" fadeIn="3"/></TEST_SEQ_DATA>x)", QKTestSequenceRead::notReadable },
        { "two roots", R"(<TEST_SEQ_DATA/><TEST_SEQ_DATA><CUE cueId="0" fadeIn="3"/></TEST_SEQ_DATA>)", QKTestSequenceRead::notReadable },
        { "a declaration not at the start", R"( <?xml version="1.0"?><TEST_SEQ_DATA><CUE cueId="0" fadeIn="3"/></TEST_SEQ_DATA>)",
          QKTestSequenceRead::notReadable },
        { "a document type without declarations", R"(<!DOCTYPE TEST_SEQ_DATA><TEST_SEQ_DATA><CUE cueId="0" fadeIn="3"/></TEST_SEQ_DATA>)",
          QKTestSequenceRead::notReadable },
        { "an external document type", R"(<!DOCTYPE TEST_SEQ_DATA SYSTEM "/etc/passwd"><TEST_SEQ_DATA><CUE cueId="0" fadeIn="3"/></TEST_SEQ_DATA>)",
          QKTestSequenceRead::notReadable },
        { "a parameter entity", "<!DOCTYPE t [<!ENTITY % p \"<!ENTITY a 'x'>\"> %p;]><TEST_SEQ_DATA><CUE cueId=\"0\" fadeIn=\"3\"/></TEST_SEQ_DATA>",
          QKTestSequenceRead::notReadable },
        // Bytes that are no UTF-8: a lone continuation byte, an overlong form, a surrogate, beyond
        // U+10FFFF, and Windows-1252 text under a UTF-8 declaration.
        { "a lone continuation byte", "<TEST_SEQ_DATA><CUE cueId=\"0\" fadeIn=\"3\"/>\x80</TEST_SEQ_DATA>", QKTestSequenceRead::notReadable },
        { "an overlong form", "<TEST_SEQ_DATA><CUE cueId=\"0\" fadeIn=\"3\" n=\"\xC0\xAF\"/></TEST_SEQ_DATA>", QKTestSequenceRead::notReadable },
        { "a surrogate", "<TEST_SEQ_DATA><CUE cueId=\"0\" fadeIn=\"3\"/>\xED\xA0\x80</TEST_SEQ_DATA>", QKTestSequenceRead::notReadable },
        { "beyond U+10FFFF", "<TEST_SEQ_DATA><CUE cueId=\"0\" fadeIn=\"3\"/>\xF4\x90\x80\x80</TEST_SEQ_DATA>", QKTestSequenceRead::notReadable },
        { "Windows-1252 declared as UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TEST_SEQ_DATA><!-- caf\xE9 --><CUE cueId=\"0\" fadeIn=\"3\"/></TEST_SEQ_DATA>",
          QKTestSequenceRead::notReadable },
        { "a high byte declared as US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><TEST_SEQ_DATA><!-- caf\xE9 --><CUE cueId=\"0\" fadeIn=\"3\"/></TEST_SEQ_DATA>",
          QKTestSequenceRead::notReadable },
        { "an encoding the reader does not know", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><TEST_SEQ_DATA><CUE cueId=\"0\" fadeIn=\"3\"/></TEST_SEQ_DATA>",
          QKTestSequenceRead::notReadable },
        { "UTF-16 with a lone surrogate", utf16 (u"<TEST_SEQ_DATA><CUE cueId=\"0\" fadeIn=\"3\" n=\"\xD800\"/></TEST_SEQ_DATA>", false),
          QKTestSequenceRead::notReadable },
        { "UTF-16 declared as UTF-8", utf16 (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><TEST_SEQ_DATA><CUE cueId=\"0\" fadeIn=\"3\"/></TEST_SEQ_DATA>", false),
          QKTestSequenceRead::notReadable },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QKTestSequence seq;
        seq.cues[0].fadeTime = 7.0;
        seq.cues[0].values[0] = 1;
        EXPECT_EQ (qkReadTestSequence (c.bytes.data(), c.bytes.size(), seq), c.result);
        EXPECT_EQ (seq.cues[0].fadeTime, 7.0);
        EXPECT_EQ (seq.cues[0].values[0], 1);
    }

    // Nesting as deep as is allowed (and deeper than any sequence) still reads.
    std::string ok = "<TEST_SEQ_DATA>";
    for (int i = 0; i < 31; ++i) ok += "<a x='>'>";
    for (int i = 0; i < 31; ++i) ok += "</a>";
    ok += "<!-- <b><b><b> --><![CDATA[<c><c>]]><CUE cueId=\"0\" fadeIn=\"4\"/></TEST_SEQ_DATA>";
    QKTestSequence seq;
    EXPECT_EQ (qkReadTestSequence (ok.data(), ok.size(), seq), QKTestSequenceRead::ok);
    EXPECT_EQ (seq.cues[0].fadeTime, 4.0);

    // Processing instructions, and comments holding anything, before the root still read.
    const std::string prolog = "<?xml version=\"1.0\"?>\n<?xml-stylesheet href=\"a.xsl\"?><!-- <?x?> y > --><?p > <!-- ?>\n"
                               "<TEST_SEQ_DATA><CUE cueId=\"1\" fadeIn=\"6\"/></TEST_SEQ_DATA>";
    EXPECT_EQ (qkReadTestSequence (prolog.data(), prolog.size(), seq), QKTestSequenceRead::ok);
    EXPECT_EQ (seq.cues[1].fadeTime, 6.0);
}

TEST (TestSequenceFile, FilesThatOnceHungTheReaderAreAnsweredInTime)
{
    // Processing instructions among comments and text, which a former parser never returned
    // from: one without a target is not well-formed, the others are and read.
    const auto found = File (QUARVEL_TEST_DATA).getParentDirectory().getParentDirectory()
                           .getChildFile ("fuzz/corpus/test_sequence/regression-comment-start-in-pi");
    MemoryBlock foundBytes;
    ASSERT_TRUE (found.loadFileAsData (foundBytes));
    const struct { const char* what; std::string bytes; QKTestSequenceRead result; } cases[] = {
        { "the shape", "<? ><!-- ?><TEST_SEQ_DATA><?pi?>x</TEST_SEQ_DATA>", QKTestSequenceRead::notReadable },
        { "after the declaration", "<?xml version=\"1.0\"?><?a > <!-- ?>\r\n<TEST_SEQ_DATA> <!-- c --> <?pi?> x</TEST_SEQ_DATA>",
          QKTestSequenceRead::ok },
        { "found by the fuzzer", bytesOf (foundBytes), QKTestSequenceRead::notReadable },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto read = std::async (std::launch::async, [&c]
        {
            QKTestSequence seq;
            return qkReadTestSequence (c.bytes.data(), c.bytes.size(), seq);
        });
        if (read.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the read has not returned after 60 s";
            std::fflush (stdout);
            std::_Exit (1);   // the parser's thread cannot be stopped
        }
        EXPECT_EQ (read.get(), c.result);
    }
}

TEST (TestSequenceFile, WellFormedFilesReadWhateverMarkupTheyHold)
{
    // Each puts fade 3 and channel 2 = 42 into cue 5, whatever else it holds.
    const auto cue = std::string (R"(<CUE cueId="5" fadeIn="3"><CHANNEL chId="2" chValue="42"/></CUE>)");
    const auto doc = [&cue] (const std::string& before, const std::string& inside) { return before + "<TEST_SEQ_DATA>" + inside + cue + "</TEST_SEQ_DATA>"; };
    const auto deep = [] (int levels) { std::string s; for (int i = 0; i < levels; ++i) s += "<a>"; for (int i = 0; i < levels; ++i) s += "</a>"; return s; };
    const struct { const char* what; std::string bytes; int alsoNamed = -1; } cases[] = {
        { "a comment holding \"<?\" in the root", doc ("", "<!-- <?pi?> -->") },
        { "CDATA holding \"<?\"", doc ("", "<![CDATA[ <?pi?> <CUE cueId=\"5\" fadeIn=\"9\"/> ]]>") },
        { "a processing instruction between two cues", doc ("", R"(<CUE cueId="6"/><?pi data?>)"), 6 },
        { "a processing instruction before text", doc ("", "<?pi?>x") },
        { "markup of every kind inside a cue and a channel",
          R"(<TEST_SEQ_DATA><CUE cueId="5" fadeIn="3"><?a?><!-- b -->c<![CDATA[d]]><CHANNEL chId="2" chValue="42"><?e?><!--f--><![CDATA[<g>]]>h</CHANNEL></CUE></TEST_SEQ_DATA>)" },
        { "comments and processing instructions after the root", doc ("", "") + "\r\n<!-- end --><?done?>\r\n" },
        { "a declaration with standalone", doc ("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>", "") },
        { "references in values", R"(<TEST_SEQ_DATA><CUE cueId="&#53;" fadeIn="&#x33;"><CHANNEL chId="2" chValue="4&#50;&amp;&lt;&gt;&quot;&apos;"/></CUE></TEST_SEQ_DATA>)" },
        { "line ends and tabs in values", "<TEST_SEQ_DATA><CUE cueId=\"\r\n5\" fadeIn=\"\t3\"><CHANNEL chId=\" 2\" chValue=\"\n42\"/></CUE></TEST_SEQ_DATA>" },
        { "single quotes", "<TEST_SEQ_DATA><CUE cueId='5' fadeIn='3'><CHANNEL chId='2' chValue='42'/></CUE></TEST_SEQ_DATA>" },
        { "non-ASCII text and names", doc ("", "<caf\xC3\xA9 \xC3\xA9t\xC3\xA9=\"\xF0\x9F\x92\xA1\">\xE2\x82\xAC</caf\xC3\xA9>") },
        { "a UTF-8 byte-order mark", "\xEF\xBB\xBF" + doc ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n", "") },
        { "ISO-8859-1 declared", doc ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<!-- caf\xE9 --><caf\xE9/>") },
        { "US-ASCII declared", doc ("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>", "") },
        { "UTF-16, little-endian", utf16 (u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><TEST_SEQ_DATA><caf\x00E9/><CUE cueId=\"5\" fadeIn=\"3\"><CHANNEL chId=\"2\" chValue=\"42\"/></CUE></TEST_SEQ_DATA>", false) },
        { "UTF-16, big-endian, with a pair", utf16 (u"<TEST_SEQ_DATA><x a=\"\xD83D\xDCA1\"/><CUE cueId=\"5\" fadeIn=\"3\"><CHANNEL chId=\"2\" chValue=\"42\"/></CUE></TEST_SEQ_DATA>", true) },
        { "nesting as deep as allowed", doc ("", "<a>" + deep (30) + "</a>") },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        QKTestSequence seq;
        for (auto& q : seq.cues)
            q.values.fill (77);
        QKTestSequence want = seq;
        want.cues[5].fadeTime = 3.0;
        want.cues[5].values[1] = 42;
        std::array<bool, 256> named {};
        ASSERT_EQ (qkReadTestSequence (c.bytes.data(), c.bytes.size(), seq, &named), QKTestSequenceRead::ok);
        EXPECT_TRUE (sameSequence (seq, want));
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ (named[(size_t) i], i == 5 || i == c.alsoNamed) << i;
    }
}

TEST (TestSequenceFile, MutatedFilesNeverFaultTheReader)
{
    // A small valid file, mutated deterministically; under the sanitizers every read must
    // end cleanly with one of the three results and a sequence whose fades are numbers.
    QKTestSequence small;
    small.cues[0].fadeTime = 1.5;
    small.cues[0].values[3] = 200;
    auto text = bytesOf (qkWriteTestSequence (small));
    text = text.substr (0, 400) + "  </CUE>\r\n</TEST_SEQ_DATA>\r\n";
    Random rng (1234);
    const char specials[] = "<>/=\"'&;#!?-[]x09 \r\n\xff\xc3";
    int ok = 0;
    for (int round = 0; round < 3000; ++round)
    {
        auto m = text;
        const int edits = 1 + rng.nextInt (6);
        for (int e = 0; e < edits; ++e)
        {
            const auto at = (size_t) rng.nextInt ((int) m.size());
            switch (rng.nextInt (4))
            {
                case 0: m[at] = specials[rng.nextInt ((int) sizeof (specials) - 1)]; break;
                case 1: m.erase (at, (size_t) rng.nextInt (20)); break;
                case 2: m.insert (at, m.substr ((size_t) rng.nextInt ((int) m.size()), (size_t) rng.nextInt (40))); break;
                default: m[at] = (char) rng.nextInt (256); break;
            }
        }
        QKTestSequence seq;
        const auto r = qkReadTestSequence (m.data(), m.size(), seq);
        ok += r == QKTestSequenceRead::ok ? 1 : 0;
        for (auto& c : seq.cues)
            ASSERT_FALSE (std::isnan (c.fadeTime));
    }
    EXPECT_GT (ok, 0);
}

namespace
{
    struct SequenceFileTest : QuickShowTest
    {
        void SetUp() override
        {
            QuickShowTest::SetUp();
            folder = home.getFile().getChildFile ("sequences");
            folder.createDirectory();
        }

        void fillVaried (UXQuickShow& p)
        {
            for (int i = 0; i < 256; ++i)
            {
                p.cue (i).setFadeTime (variedFade (i));
                for (int k = 0; k < 512; ++k)
                    p.cue (i).cueValues.setChannelValue (k, variedValue (i, k));
            }
        }

        void save (const File& f)
        {
            dialogs.fileAnswers.push_back (f);
            click (page->getSaveButton());
        }

        void load (UXQuickShow& p, const File& f)
        {
            dialogs.fileAnswers.push_back (f);
            click (p.getLoadButton());
        }

        // Cue 0 holds 5s, the live values 9s: what a refused load must leave alone.
        void markState()
        {
            for (int i = 0; i < 256; ++i)
            {
                page->cue (i).setFadeTime (1.0 + i);
                page->cue (i).cueValues.fillWith ((uint8) (i == 0 ? 5 : 3));
            }
            page->liveValues.fillWith (9);
        }

        // The last box shown is the information box a refused save or load gives for the file.
        void expectRefusal (const char* title, const char* error, const File& f)
        {
            ASSERT_FALSE (dialogs.shown.empty());
            EXPECT_EQ (dialogs.shown.back().kind, "tell");
            EXPECT_EQ (dialogs.shown.back().icon, MessageBoxIconType::InfoIcon);
            EXPECT_EQ (dialogs.shown.back().title, title);
            EXPECT_EQ (dialogs.lastText(), error + f.getFullPathName());
        }

        void expectReadError (const File& f) { expectRefusal ("Load Quick Show from File", "Error reading ", f); }
        void expectWriteError (const File& f) { expectRefusal ("Test Sequence File Save", "Error writing ", f); }

        void expectStateUnchanged()
        {
            for (int i = 0; i < 256; ++i)
            {
                ASSERT_EQ (page->cue (i).fadeTime, 1.0 + i) << i;
                ASSERT_EQ (page->cue (i).cueValues.getChannelValue (0), i == 0 ? 5 : 3) << i;
            }
            EXPECT_EQ (live (0), 9);
            EXPECT_EQ (live (511), 9);
        }

        File folder;
        qktest::ScriptedDialogs dialogs;
        QKScopedDialogs scoped { dialogs };
    };
}

TEST_F (SequenceFileTest, SaveWritesTheCuesAndLoadGivesThemBackWithCueZeroOnTheSliders)
{
    fillVaried (*page);
    page->cue (3).getFadeEditor().setText ("99", false);   // typed, not applied: not saved
    const File f = folder.getChildFile ("show.xml");

    const auto t0 = std::chrono::steady_clock::now();
    save (f);
    ASSERT_EQ (dialogs.count ("save"), 1);
    EXPECT_EQ (dialogs.shown[0].title, "Save Quick Show to File");
    EXPECT_EQ (dialogs.count ("tell"), 0);
    MemoryBlock written;
    ASSERT_TRUE (f.loadFileAsData (written));
    EXPECT_TRUE (bytesOf (written) == expectedFile (variedFadeText, variedValue));

    const auto t1 = std::chrono::steady_clock::now();
    UXQuickShow other;
    other.stopTimer();
    const auto t2 = std::chrono::steady_clock::now();
    load (other, f);
    const auto t3 = std::chrono::steady_clock::now();
    auto msOf = [] (auto d) { return (long) std::chrono::duration_cast<std::chrono::milliseconds> (d).count(); };
    const auto ms = msOf (t1 - t0) + msOf (t3 - t2);
    std::cout << "saving 256 cues took " << msOf (t1 - t0) << " ms, loading them " << msOf (t3 - t2) << " ms" << std::endl;
    RecordProperty ("saveAndLoadMs", (int) ms);

    ASSERT_EQ (dialogs.count ("open"), 1);
    EXPECT_EQ (dialogs.shown[1].title, "Load Quick Show from File");
    EXPECT_EQ (dialogs.count ("tell"), 0);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (other.cue (i).fadeTime, variedFade (i)) << i;
        for (int k = 0; k < 512; ++k)
            ASSERT_EQ (other.cue (i).cueValues.getChannelValue (k), variedValue (i, k)) << i << " " << k;
    }
    EXPECT_EQ (other.cue (2).getFadeEditor().getText(), "1.5");
    EXPECT_EQ (other.currentCue, 0);
    for (int k = 0; k < 512; ++k)
    {
        ASSERT_EQ (other.liveValues.getChannelValue (k), variedValue (0, k)) << k;
        ASSERT_EQ (other.channelSlider (k).getChannelValue(), variedValue (0, k)) << k;
    }
}

TEST_F (SequenceFileTest, TheFileIsBuiltFromTheCuesAsTheyAreWhenTheChooserReturns)
{
    dialogs.deferred = true;
    const File f = folder.getChildFile ("later.xml");
    save (f);
    page->cue (7).cueValues.setChannelValue (0, 123);
    page->cue (7).setFadeTime (2.5);
    dialogs.answerPending();
    QKTestSequence back;
    MemoryBlock written;
    ASSERT_TRUE (f.loadFileAsData (written));
    ASSERT_EQ (qkReadTestSequence (written.getData(), written.getSize(), back), QKTestSequenceRead::ok);
    EXPECT_EQ (back.cues[7].values[0], 123);
    EXPECT_EQ (back.cues[7].fadeTime, 2.5);
}

TEST_F (SequenceFileTest, AFileThatCannotBeWrittenIsReportedAndChangesNothing)
{
    markState();
    const File f = folder.getChildFile ("missing-folder").getChildFile ("show.xml");
    save (f);
    ASSERT_EQ (dialogs.count ("tell"), 1);
    expectWriteError (f);
    EXPECT_FALSE (f.exists());
    expectStateUnchanged();
}

TEST_F (SequenceFileTest, CancelledChoosersDoNothing)
{
    markState();
    save (File());
    load (*page, File());
    EXPECT_EQ (dialogs.count ("save"), 1);
    EXPECT_EQ (dialogs.count ("open"), 1);
    EXPECT_EQ (dialogs.count ("tell"), 0);
    EXPECT_EQ (folder.getNumberOfChildFiles (File::findFiles), 0);
    expectStateUnchanged();
}

TEST_F (SequenceFileTest, UnreadableFilesShowTheReadErrorAndChangeNothing)
{
    const struct { const char* name; const char* content; } cases[] = {
        { "text.xml", "not a sequence at all" },
        { "half.xml", "<TEST_SEQ_DATA><CUE cueId=\"0\" fadeIn=\"3\"><CHANNEL chId=\"1\" chValue=\"9\"/></CUE><CUE" },
        { "mismatched.xml", "<TEST_SEQ_DATA><CUE cueId=\"0\" fadeIn=\"3\"><CHANNEL chId=\"1\" chValue=\"9\"></CUE></CHANNEL></TEST_SEQ_DATA>" },
        { "doctype.xml", "<!DOCTYPE TEST_SEQ_DATA [<!ENTITY v \"9\">]><TEST_SEQ_DATA><CUE cueId=\"0\"><CHANNEL chId=\"1\" chValue=\"&v;\"/></CUE></TEST_SEQ_DATA>" },
        { "tworoots.xml", "<TEST_SEQ_DATA/><TEST_SEQ_DATA><CUE cueId=\"0\" fadeIn=\"3\"/></TEST_SEQ_DATA>" },
        { "missing.xml", nullptr },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        markState();
        const File f = folder.getChildFile (c.name);
        if (c.content != nullptr)
        {
            ASSERT_TRUE (f.replaceWithText (c.content));
        }
        const int tells = dialogs.count ("tell");
        load (*page, f);
        ASSERT_EQ (dialogs.count ("tell"), tells + 1);
        expectReadError (f);
        expectStateUnchanged();
    }
}

TEST_F (SequenceFileTest, AnotherRootChangesNoCueButLoadsCueZero)
{
    markState();
    page->cue (20).getFadeEditor().setText ("typed", false);
    const File f = folder.getChildFile ("other.xml");
    ASSERT_TRUE (f.replaceWithText ("<?xml version=\"1.0\"?>\r\n<SOMETHING_ELSE><CUE cueId=\"0\" fadeIn=\"3\"><CHANNEL chId=\"1\" chValue=\"7\"/></CUE></SOMETHING_ELSE>\r\n"));
    page->currentCue = 7;
    load (*page, f);
    EXPECT_EQ (dialogs.count ("tell"), 0);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (page->cue (i).fadeTime, 1.0 + i) << i;
        ASSERT_EQ (page->cue (i).cueValues.getChannelValue (0), i == 0 ? 5 : 3) << i;
    }
    EXPECT_EQ (page->cue (20).getFadeEditor().getText(), "typed");
    EXPECT_EQ (live (0), 5);
    EXPECT_EQ (shown (511), 5);
    EXPECT_EQ (page->currentCue, 0);
}

TEST_F (SequenceFileTest, AFileWithOneCueChangesOnlyThatCueAndLoadsCueZero)
{
    markState();
    page->cue (20).getFadeEditor().setText ("typed", false);   // a cue the file does not name keeps its editor
    const File f = folder.getChildFile ("one.xml");
    ASSERT_TRUE (f.replaceWithText (R"(<TEST_SEQ_DATA><CUE pageId="2" cueId="3" fadeIn="1.5"><CHANNEL chId="10" chValue="300"/></CUE></TEST_SEQ_DATA>)"));
    load (*page, f);
    EXPECT_EQ (dialogs.count ("tell"), 0);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (page->cue (i).fadeTime, i == 19 ? 1.5 : 1.0 + i) << i;
        for (int k = 0; k < 512; ++k)
            ASSERT_EQ (page->cue (i).cueValues.getChannelValue (k), i == 19 && k == 9 ? 255 : (i == 0 ? 5 : 3)) << i;
    }
    EXPECT_EQ (page->cue (19).getFadeEditor().getText(), "1.5");
    EXPECT_EQ (page->cue (20).getFadeEditor().getText(), "typed");
    EXPECT_EQ (live (0), 5);
    EXPECT_EQ (shown (511), 5);
    EXPECT_EQ (page->currentCue, 0);
}

TEST_F (SequenceFileTest, AnAnswerAfterThePageHasGoneIsDropped)
{
    dialogs.deferred = true;
    const File f = folder.getChildFile ("gone.xml");
    ASSERT_TRUE (f.replaceWithText ("<TEST_SEQ_DATA/>"));
    dialogs.fileAnswers = { f, folder.getChildFile ("never.xml") };
    click (page->getLoadButton());
    click (page->getSaveButton());
    page.reset();
    dialogs.answerPending();
    EXPECT_FALSE (folder.getChildFile ("never.xml").exists());
    EXPECT_EQ (dialogs.count ("tell"), 0);
}

//==============================================================================
// A save never costs the file that was there; a load refuses a file far larger than ours.

namespace
{
    // A tmpfs of the given size mounted on a fresh folder for the life of the object: in a
    // mount namespace of this process's own when it can have one (the test command already
    // gives a private one), and unmounted at the end either way.
    struct SmallFilesystem
    {
        SmallFilesystem (const File& folder, const char* size) : dir (folder)
        {
            dir.createDirectory();
            if (geteuid() != 0)
            {
                why = "mounting a small filesystem needs root";
                return;
            }
            permitted = true;
            if (unshare (CLONE_NEWNS) == 0)
                (void) mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
            const std::string options = std::string ("size=") + size + ",mode=0755";
            if (mount ("tmpfs", dir.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
                mounted = true;
            else
                why = String ("cannot mount a tmpfs: ") + String (std::strerror (errno));
        }

        ~SmallFilesystem()
        {
            if (mounted)
                (void) umount2 (dir.getFullPathName().toRawUTF8(), MNT_DETACH);
            dir.deleteRecursively();
        }

        File dir;
        bool permitted = false, mounted = false;
        String why;
    };

    // Every entry of the folder, hidden ones included.
    Array<File> everythingIn (const File& folder)
    {
        return folder.findChildFiles (File::findFilesAndDirectories, false, "*");
    }
}

TEST_F (SequenceFileTest, ASaveThatRunsOutOfSpaceLeavesTheOldFileAsItWasAndSaysSo)
{
    SmallFilesystem fs (home.getFile().getChildFile ("small"), "8m");
    if (! fs.permitted)
        GTEST_SKIP() << fs.why;
    ASSERT_TRUE (fs.mounted) << fs.why;

    // A good file first, as large as the page writes them: every value 255.
    for (int i = 0; i < 256; ++i)
    {
        page->cue (i).setFadeTime (1.0 + i);
        page->cue (i).cueValues.fillWith (255);
    }
    const File f = fs.dir.getChildFile ("show.xml");
    save (f);
    ASSERT_EQ (dialogs.count ("tell"), 0);
    MemoryBlock old;
    ASSERT_TRUE (f.loadFileAsData (old));
    std::cout << "the sequence file has " << old.getSize() << " bytes" << std::endl;
    ASSERT_GT (2 * (int64) old.getSize(), (int64) 8 * 1024 * 1024) << "a second copy must not fit";

    // Changed cues, and no room for their file.
    page->cue (7).cueValues.fillWith (0);
    page->cue (7).setFadeTime (2.5);
    save (f);
    EXPECT_EQ (dialogs.count ("tell"), 1);
    expectWriteError (f);

    MemoryBlock after;
    ASSERT_TRUE (f.loadFileAsData (after));
    EXPECT_TRUE (after == old) << after.getSize() << " bytes where " << old.getSize() << " were";
    EXPECT_EQ (everythingIn (fs.dir), Array<File> { f }) << "nothing is left beside it";
    EXPECT_EQ (page->cue (7).fadeTime, 2.5) << "the page keeps what the user made";

    // The old file still loads, with the old cues.
    UXQuickShow other;
    other.stopTimer();
    load (other, f);
    EXPECT_EQ (dialogs.count ("tell"), 1);
    EXPECT_EQ (other.cue (7).fadeTime, 8.0);
    EXPECT_EQ (other.cue (7).cueValues.getChannelValue (511), 255);
}

TEST_F (SequenceFileTest, ASaveReplacesTheOldFileWholeOrNotAtAll)
{
    markState();
    const auto expected = qkWriteTestSequence (*page->getSequence());

    // Over an older file: the new bytes, and nothing else in the folder.
    const File f = folder.getChildFile ("show.xml");
    ASSERT_TRUE (f.replaceWithText ("an older file"));
    save (f);
    EXPECT_EQ (dialogs.count ("tell"), 0);
    MemoryBlock written;
    ASSERT_TRUE (f.loadFileAsData (written));
    EXPECT_TRUE (written == expected);
    EXPECT_EQ (everythingIn (folder), Array<File> { f });

    // A folder of that name in the way: said, and the folder and its file stay.
    const File inTheWay = folder.getChildFile ("taken.xml");
    ASSERT_TRUE (inTheWay.createDirectory());
    ASSERT_TRUE (inTheWay.getChildFile ("keep.txt").replaceWithText ("kept"));
    save (inTheWay);
    ASSERT_EQ (dialogs.count ("tell"), 1);
    EXPECT_EQ (dialogs.lastText(), "Error writing " + inTheWay.getFullPathName());
    EXPECT_TRUE (inTheWay.isDirectory());
    EXPECT_EQ (inTheWay.getChildFile ("keep.txt").loadFileAsString(), "kept");
    EXPECT_EQ (everythingIn (folder).size(), 2) << "nothing is left beside them";
    expectStateUnchanged();
}

namespace
{
    // Blank lines, which may follow the root of a well-formed file, `size` bytes of them.
    bool writePadding (OutputStream& out, int64 size)
    {
        std::string line (1022, ' ');
        line += "\r\n";
        for (int64 left = size; left > 0; left -= (int64) line.size())
            if (! out.write (line.data(), (size_t) jmin (left, (int64) line.size())))
                return false;
        return true;
    }

    // A good one-cue file (cue 0 fades in 42 s, channel 1 at 7) padded with blank lines to the
    // size asked: read whole, it loads.
    bool writePadded (const File& f, int64 size)
    {
        const std::string head = R"(<TEST_SEQ_DATA><CUE cueId="0" fadeIn="42"><CHANNEL chId="1" chValue="7"/></CUE></TEST_SEQ_DATA>)";
        f.deleteFile();
        FileOutputStream out (f);
        if (! out.openedOk() || ! out.write (head.data(), head.size()) || ! writePadding (out, size - (int64) head.size()))
            return false;
        out.flush();
        return out.getStatus().wasOk();
    }
}

TEST_F (SequenceFileTest, AFileFarLargerThanAnySequenceIsRefusedBeforeItIsRead)
{
    const int64 limit = 64 * 1024 * 1024;
    const struct { int64 size; bool loads; } cases[] = { { limit, true }, { limit + 1, false } };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        markState();
        const File f = folder.getChildFile ("large.xml");
        ASSERT_TRUE (writePadded (f, c.size));
        ASSERT_EQ (f.getSize(), c.size);
        const int tells = dialogs.count ("tell");
        load (*page, f);
        if (c.loads)
        {
            EXPECT_EQ (dialogs.count ("tell"), tells);
            EXPECT_EQ (page->cue (0).fadeTime, 42.0);
            EXPECT_EQ (live (0), 7);
            continue;
        }
        ASSERT_EQ (dialogs.count ("tell"), tells + 1);
        expectReadError (f);
        expectStateUnchanged();
    }
}

//==============================================================================
// A load opens the picked file once and reads only a regular file, up to the bound; a save
// replaces the file at the end of any links, keeps its mode, and keeps a file the user may
// not write.

namespace
{
    const char* pathOf (const File& f) { return f.getFullPathName().toRawUTF8(); }

    int modeOf (const File& f)
    {
        struct stat st;
        return ::lstat (pathOf (f), &st) == 0 ? (int) (st.st_mode & 07777) : -1;
    }

    // A mode as it is written, for the failure messages.
    std::string octal (int mode)
    {
        char text[16];
        std::snprintf (text, sizeof (text), "%04o", mode);
        return text;
    }

    // Every entry under the folder, hidden ones included, as paths from it.
    StringArray entriesUnder (const File& folder)
    {
        StringArray names;
        for (auto& f : folder.findChildFiles (File::findFilesAndDirectories, true, "*", File::FollowSymlinks::no))
            names.add (f.getRelativePathFrom (folder));
        names.sort (false);
        return names;
    }

    // Caps the address space a little above what the process holds now, for the life of the
    // object: a load that reads without end then stops this test program, not the machine.
    struct MemoryCeiling
    {
        MemoryCeiling()
        {
            std::ifstream status ("/proc/self/status");
            std::string line;
            rlim_t held = 0;
            while (std::getline (status, line))
                if (line.rfind ("VmSize:", 0) == 0)
                    held = (rlim_t) std::strtoull (line.c_str() + 7, nullptr, 10) * 1024;
            if (held == 0 || getrlimit (RLIMIT_AS, &before) != 0)
                return;
            auto capped = before;
            capped.rlim_cur = std::min (before.rlim_max, held + ((rlim_t) 256 << 20));
            set = setrlimit (RLIMIT_AS, &capped) == 0;
        }

        ~MemoryCeiling()
        {
            if (set)
                setrlimit (RLIMIT_AS, &before);
        }

        rlimit before {};
        bool set = false;
    };

    // Frees a reader that waits for a writer on the pipe, by opening it for writing, when the
    // object has lived longer than the bound: a load that blocks fails the test, never hangs it.
    struct PipeRescue
    {
        explicit PipeRescue (const File& pipe) : path (pipe.getFullPathName().toStdString()) {}

        ~PipeRescue() { stop(); }

        // Ends the watch; true when a reader had to be freed.
        bool stop()
        {
            {
                const std::lock_guard<std::mutex> l (lock);
                done = true;
            }
            wake.notify_all();
            if (rescuer.joinable())
                rescuer.join();
            return freed;
        }

        void rescue()
        {
            std::unique_lock<std::mutex> l (lock);
            if (wake.wait_for (l, std::chrono::seconds (10), [this] { return done; }))
                return;
            while (! done)
            {
                const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                {
                    ::close (fd);
                    freed = true;
                    return;
                }
                wake.wait_for (l, std::chrono::milliseconds (10));
            }
        }

        const std::string path;
        std::mutex lock;
        std::condition_variable wake;
        bool done = false;
        std::atomic<bool> freed { false };
        std::thread rescuer { [this] { rescue(); } };   // last: starts when the rest is made
    };

    // Waits for the condition, checking it every millisecond, at most the bound.
    bool waitFor (const std::function<bool()>& condition, int boundMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (boundMs);
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    // Tells whether anything opened the file (or folder) since the watch began: the system
    // queues the event within the open call itself, so it is there once the open returns.
    struct OpenWatch
    {
        explicit OpenWatch (const File& f)
        {
            fd = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
            watching = fd >= 0 && ::inotify_add_watch (fd, pathOf (f), IN_OPEN) >= 0;
        }

        ~OpenWatch() { if (fd >= 0) ::close (fd); }

        bool opened() const
        {
            alignas (inotify_event) char events[4096];
            return ::read (fd, events, sizeof (events)) > 0;
        }

        int fd = -1;
        bool watching = false;
    };

    // A writer that waits in a blocking open() of the named pipe to hand a well-formed
    // sequence to the first reader: any reader's open lets it go, a look at the path does not.
    struct WaitingWriter
    {
        WaitingWriter (const File& pipe, std::string sequence)
            : path (pipe.getFullPathName().toStdString()), text (std::move (sequence)) {}

        ~WaitingWriter() { (void) release(); }

        // True while the writer sleeps in its open() of the pipe.
        bool waiting() const
        {
            std::ifstream call ("/proc/self/task/" + std::to_string (tid.load()) + "/syscall");
            long number = -1;
            return tid.load() != 0 && (call >> number) && (number == SYS_openat
                                                           #ifdef SYS_open
                                                            || number == SYS_open
                                                           #endif
                                                           );
        }

        // Opens the pipe for reading, without waiting, and takes what the writer hands over;
        // the end stays open until the writer is done, so what it wrote stays in the pipe.
        std::string release()
        {
            if (! writer.joinable())
                return taken;
            const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            // With a reader there the writer's open and its short write both go through.
            if (fd < 0 || ! waitFor ([this] { return done.load(); }, 10000))
            {
                std::cerr << "the writer on " << path << " could not be let go" << std::endl;
                std::abort();
            }
            char chunk[4096];
            for (ssize_t n; (n = ::read (fd, chunk, sizeof (chunk))) > 0;)
                taken.append (chunk, (size_t) n);
            ::close (fd);
            writer.join();
            return taken;
        }

        void run()
        {
            // No signal breaks into the wait (the program's go to its other threads), and a
            // reader gone before the write gives EPIPE here, not SIGPIPE to the program.
            sigset_t all;
            sigfillset (&all);
            pthread_sigmask (SIG_BLOCK, &all, nullptr);
            tid = (pid_t) ::syscall (SYS_gettid);
            const int fd = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0)
            {
                (void) ::write (fd, text.data(), text.size());
                ::close (fd);
            }
            done = true;
        }

        const std::string path, text;
        std::string taken;
        std::atomic<pid_t> tid { 0 };
        std::atomic<bool> done { false };
        std::thread writer { [this] { run(); } };   // last: starts when the rest is made
    };

    // Grows the file to `size` bytes at the first read of it, before that read goes on: a
    // permission event holds the reader until the file has grown, so the growth falls between
    // the reader's open and its read, every time. Needs root (CAP_SYS_ADMIN).
    struct GrowsOnFirstRead
    {
        GrowsOnFirstRead (const File& f, int64 size) : to (size)
        {
            if (geteuid() != 0)
            {
                why = "holding a reader needs root";
                return;
            }
            fan = ::fanotify_init (FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
            stop = ::eventfd (0, EFD_CLOEXEC);
            out = std::make_unique<FileOutputStream> (f);   // appends
            if (fan < 0 || stop < 0 || ! out->openedOk()
                || ::fanotify_mark (fan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, pathOf (f)) != 0)
            {
                why = "cannot watch reads of the file: " + String (std::strerror (errno));
                return;
            }
            listener = std::thread ([this] { listen(); });
            watching = true;
        }

        ~GrowsOnFirstRead()
        {
            if (listener.joinable())
            {
                (void) ::eventfd_write (stop, 1);
                listener.join();
            }
            // Closing the group lets any read it still holds go on.
            if (fan >= 0)
                ::close (fan);
            if (stop >= 0)
                ::close (stop);
        }

        void listen()
        {
            for (;;)
            {
                pollfd wait[] = { { fan, POLLIN, 0 }, { stop, POLLIN, 0 } };
                if (::poll (wait, 2, -1) < 0 && errno != EINTR)
                    return;
                if (wait[1].revents != 0)
                    return;
                alignas (fanotify_event_metadata) char buffer[4096];
                const auto n = ::read (fan, buffer, sizeof (buffer));
                if (n <= 0)
                    continue;
                auto* event = reinterpret_cast<fanotify_event_metadata*> (buffer);
                for (auto left = (long) n; FAN_EVENT_OK (event, left); event = FAN_EVENT_NEXT (event, left))
                {
                    if ((event->mask & FAN_ACCESS_PERM) != 0)
                    {
                        if (! grown)
                        {
                            grown = writePadding (*out, to - out->getPosition());
                            out->flush();
                        }
                        const fanotify_response allow { event->fd, FAN_ALLOW };
                        (void) ::write (fan, &allow, sizeof (allow));
                    }
                    if (event->fd >= 0)
                        ::close (event->fd);
                }
            }
        }

        const int64 to;
        int fan = -1, stop = -1;
        std::unique_ptr<FileOutputStream> out;
        std::atomic<bool> grown { false };
        bool watching = false;
        String why;
        std::thread listener;
    };

    // The process's umask for the life of the object.
    struct ScopedUmask
    {
        explicit ScopedUmask (mode_t mask) : before (::umask (mask)) {}
        ~ScopedUmask() { ::umask (before); }
        const mode_t before;
    };

    // The calling thread acts as nobody (65534), a member of the groups given besides its own,
    // for the life of the object, the saved user kept root so it can come back. The raw calls
    // change this thread alone, where the library's setuid() would change every thread of the
    // test program for good.
    struct AsNobody
    {
        explicit AsNobody (std::vector<gid_t> alsoIn = {})
        {
            if (geteuid() != 0)
            {
                why = "not root: there is no user to switch from";
                return;
            }
            const int n = getgroups (0, nullptr);
            groups.resize ((size_t) jmax (0, n));
            if (n < 0 || getgroups (n, groups.data()) != n)
            {
                why = "cannot read the groups: " + String (std::strerror (errno));
                return;
            }
            const long keep = -1;
            switched = true;
            if (syscall (SYS_setgroups, alsoIn.size(), alsoIn.data()) != 0
                || syscall (SYS_setresgid, 65534, 65534, keep) != 0
                || syscall (SYS_setresuid, 65534, 65534, keep) != 0)
            {
                why = "cannot act as user 65534: " + String (std::strerror (errno));
                restore();
                return;
            }
            acting = true;
        }

        ~AsNobody() { restore(); }

        // Root again first: the groups need its privilege.
        void restore()
        {
            if (! std::exchange (switched, false))
                return;
            const long keep = -1;
            const bool back = syscall (SYS_setresuid, 0, 0, keep) == 0
                           && syscall (SYS_setresgid, 0, 0, keep) == 0
                           && syscall (SYS_setgroups, groups.size(), groups.data()) == 0;
            if (! back || geteuid() != 0)
                std::abort();   // the rest of the suite must not run as another user
        }

        std::vector<gid_t> groups;
        bool switched = false, acting = false;
        String why;
    };
}

TEST_F (SequenceFileTest, WhatIsNotARegularFileIsRefusedAtOnceWithTheReadErrorAndChangesNothing)
{
    // Opening what is not a regular file can act by itself (a device), or let go a writer
    // that waits on a pipe: where only this test could open it, the load never does. The
    // endless file last: a load that reads it ends the test program.
    const std::string sequence = R"(<TEST_SEQ_DATA><CUE cueId="0" fadeIn="42"><CHANNEL chId="1" chValue="7"/></CUE></TEST_SEQ_DATA>)";
    auto fifo = [] (const File& f) { return ::mkfifo (pathOf (f), 0644) == 0; };
    const struct { const char* what; const char* name; std::function<bool (const File&)> make; bool onlyOurs, fed; } cases[] = {
        { "a named pipe nobody writes", "pipe.xml", fifo, true, false },
        { "a named pipe whose writer waits to hand over a sequence", "fed.xml", fifo, true, true },
        { "a folder named like a sequence", "x.xml", [] (const File& f) { return f.createDirectory().wasOk(); }, true, false },
        { "a device node (the zero device)", "device.xml",
          [] (const File& f) { return ::mknod (pathOf (f), S_IFCHR | 0644, makedev (1, 5)) == 0; }, true, false },
        { "a link to /dev/zero", "zero.xml", [] (const File& f) { return ::symlink ("/dev/zero", pathOf (f)) == 0; }, false, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        markState();
        const File f = folder.getChildFile (c.name);
        if (! c.make (f) && errno == EPERM)
        {
            std::cout << "skipped \"" << c.what << "\": " << std::strerror (errno) << std::endl;
            continue;
        }
        ASSERT_TRUE (f.exists() || f.isSymbolicLink());
        std::optional<WaitingWriter> writer;
        if (c.fed)
        {
            writer.emplace (f, sequence);
            ASSERT_TRUE (waitFor ([&] { return writer->waiting(); }, 10000)) << "the writer never waited on the pipe";
        }
        std::optional<OpenWatch> watch;
        if (c.onlyOurs)
        {
            watch.emplace (f);
            ASSERT_TRUE (watch->watching) << std::strerror (errno);
        }
        const int tells = dialogs.count ("tell");
        std::optional<PipeRescue> rescue;
        if (String (c.name) == "pipe.xml")
            rescue.emplace (f);
        {
            MemoryCeiling ceiling;
            load (*page, f);
        }
        EXPECT_FALSE (rescue && rescue->stop()) << "the load waited for a writer";
        if (writer)
        {
            EXPECT_TRUE (writer->waiting()) << "the load let the pipe's writer go";
        }
        EXPECT_FALSE (watch && watch->opened()) << "the load opened it";
        EXPECT_EQ (dialogs.count ("tell"), tells + 1);
        expectReadError (f);
        expectStateUnchanged();
        if (writer)
        {
            EXPECT_EQ (writer->release(), sequence) << "the writer held a sequence for whoever opened the pipe";
        }
    }
}

TEST_F (SequenceFileTest, AFileThatGrowsPastTheBoundOnceOpenedIsRefusedByTheBoundedRead)
{
    // Small when the load looks at it and opens it, past the bound by the load's first read:
    // only the bound on the read refuses it. Whole, it would load (cue 0 fades in 42 s).
    const int64 limit = 64 * 1024 * 1024;
    markState();
    const File f = folder.getChildFile ("growing.xml");
    ASSERT_TRUE (writePadded (f, 4096));
    const int tells = dialogs.count ("tell");
    {
        GrowsOnFirstRead grows (f, limit + 4096);
        if (! grows.watching)
            GTEST_SKIP() << grows.why;
        MemoryCeiling ceiling;   // a read without the bound ends the test program, not the machine
        load (*page, f);
        EXPECT_TRUE (grows.grown) << "the file did not grow at the load's read";
    }
    EXPECT_EQ (f.getSize(), limit + 4096);
    ASSERT_EQ (dialogs.count ("tell"), tells + 1);
    expectReadError (f);
    expectStateUnchanged();
}

TEST_F (SequenceFileTest, ASaveThroughLinksReplacesTheFileAtTheirEndAndAReplacedFileKeepsItsMode)
{
    markState();
    // A new file is made as the file streams make them, 0644 less the umask.
    const ScopedUmask mask (007);
    const int newFileMode = 0640;
    // What a plain save of these cues writes, which every save below must write too.
    const File plain = folder.getChildFile ("plain.xml");
    save (plain);
    ASSERT_EQ (dialogs.count ("tell"), 0);
    MemoryBlock expected;
    ASSERT_TRUE (plain.loadFileAsData (expected));
    EXPECT_EQ (octal (modeOf (plain)), octal (newFileMode));

    // Paths from the case's folder, which holds the folders a and b; an absolute link is
    // made to point into it.
    struct Link { const char* at; const char* text; bool absolute; };
    const struct { const char* what; std::vector<Link> links; const char* chosen; const char* receives; int oldMode; } cases[] = {
        { "a link beside its file", { { "show.xml", "real.xml", false } }, "show.xml", "real.xml", 0644 },
        { "a chain of links into another folder", { { "b/mid.xml", "b/real.xml", true }, { "a/show.xml", "../b/mid.xml", false } },
          "a/show.xml", "b/real.xml", 0644 },
        { "a private file", {}, "private.xml", "private.xml", 0600 },
        { "a link to a file its group may read", { { "show.xml", "real.xml", false } }, "show.xml", "real.xml", 0640 },
        { "a link to no file yet", { { "show.xml", "b/new.xml", false } }, "show.xml", "b/new.xml", -1 },
    };
    int n = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const File dir = folder.getChildFile ("case" + String (n++));
        ASSERT_TRUE (dir.getChildFile ("a").createDirectory().wasOk() && dir.getChildFile ("b").createDirectory().wasOk());
        const File receives = dir.getChildFile (c.receives);
        StringArray entries { "a", "b", c.receives };
        if (c.oldMode >= 0)
        {
            ASSERT_TRUE (receives.replaceWithText ("an older file"));
            ASSERT_EQ (::chmod (pathOf (receives), (mode_t) c.oldMode), 0);
        }
        for (auto& l : c.links)
        {
            const String text = l.absolute ? dir.getChildFile (l.text).getFullPathName() : String (l.text);
            ASSERT_EQ (::symlink (text.toRawUTF8(), pathOf (dir.getChildFile (l.at))), 0);
            entries.add (l.at);
        }
        entries.sort (false);

        save (dir.getChildFile (c.chosen));
        EXPECT_EQ (dialogs.count ("tell"), 0) << dialogs.lastText().toStdString();
        MemoryBlock written;
        ASSERT_TRUE (receives.loadFileAsData (written));
        EXPECT_TRUE (written == expected) << written.getSize() << " bytes where a plain save writes " << expected.getSize();
        EXPECT_FALSE (receives.isSymbolicLink());
        EXPECT_EQ (octal (modeOf (receives)), octal (c.oldMode >= 0 ? c.oldMode : newFileMode));
        for (auto& l : c.links)
        {
            const File at = dir.getChildFile (l.at);
            EXPECT_TRUE (at.isSymbolicLink()) << l.at;
            EXPECT_EQ (at.getNativeLinkedTarget(), l.absolute ? dir.getChildFile (l.text).getFullPathName() : String (l.text)) << l.at;
        }
        EXPECT_EQ (entriesUnder (dir), entries) << "nothing is left beside them";
    }
}

TEST_F (SequenceFileTest, AFileTheUserMayNotWriteIsRefusedAndKeptThoughItsFolderIsWritable)
{
    // Root writes whatever the mode says, and the suite runs as root: the saves then run as
    // nobody, in folders anyone may write.
    const bool root = geteuid() == 0;
    markState();
    const auto expected = qkWriteTestSequence (*page->getSequence());
    const struct { const char* what; int mode; bool saversOwn; bool saved; } cases[] = {
        { "the saver's own read-only file", 0444, true, false },
        { "another user's file", 0644, false, false },
        { "another user's file that all may write", 0666, false, true },
    };
    int n = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (! c.saversOwn && ! root)
        {
            std::cout << "skipped \"" << c.what << "\": making a file of another user needs root" << std::endl;
            continue;
        }
        const File dir = folder.getChildFile ("open" + String (n++));
        ASSERT_TRUE (dir.createDirectory().wasOk());
        ASSERT_EQ (::chmod (pathOf (dir), 0777), 0);
        const File f = dir.getChildFile ("show.xml");
        ASSERT_TRUE (f.replaceWithText ("an older file"));
        if (root && c.saversOwn)
        {
            ASSERT_EQ (::chown (pathOf (f), 65534, 65534), 0);
        }
        ASSERT_EQ (::chmod (pathOf (f), (mode_t) c.mode), 0);
        struct stat old;
        ASSERT_EQ (::stat (pathOf (f), &old), 0);

        const int tells = dialogs.count ("tell");
        {
            std::optional<AsNobody> nobody;
            if (root)
            {
                nobody.emplace();
                if (! nobody->acting)
                    GTEST_SKIP() << "the saves must run as a user other than root, and " << nobody->why;
                if (::access (pathOf (dir), W_OK | X_OK) != 0)
                    GTEST_SKIP() << "user 65534 cannot reach " << dir.getFullPathName();
            }
            save (f);
        }

        struct stat after;
        ASSERT_EQ (::stat (pathOf (f), &after), 0);
        EXPECT_EQ (after.st_mode, old.st_mode);
        // A saved file of root's is nobody's now: nobody may give it neither root nor root's group.
        EXPECT_EQ (after.st_uid, c.saved && root ? (uid_t) 65534 : old.st_uid);
        EXPECT_EQ (after.st_gid, c.saved && root ? (gid_t) 65534 : old.st_gid);
        EXPECT_EQ (entriesUnder (dir), StringArray ("show.xml")) << "nothing is left beside it";
        MemoryBlock written;
        ASSERT_TRUE (f.loadFileAsData (written));
        if (c.saved)
        {
            EXPECT_EQ (dialogs.count ("tell"), tells) << dialogs.lastText().toStdString();
            EXPECT_TRUE (written == expected);
            continue;
        }
        EXPECT_EQ (dialogs.count ("tell"), tells + 1);
        expectWriteError (f);
        EXPECT_EQ (after.st_ino, old.st_ino) << "the file itself stays";
        EXPECT_EQ (written.toString(), "an older file");
    }
}

TEST_F (SequenceFileTest, ASaveKeepsTheOwnerAndGroupOfTheFileItReplacesWhereTheSystemAllowsAndGoesThroughWhereNot)
{
    // Root may give the new file any owner; nobody, in the file's group but not its owner,
    // may give it the group only. Each folder is root's, and all may write it.
    if (geteuid() != 0)
        GTEST_SKIP() << "making files of other users needs root";
    markState();
    const auto expected = qkWriteTestSequence (*page->getSequence());
    const ScopedUmask mask (022);
    const gid_t crew = 4242;
    const struct { const char* what; int folderMode; bool replacing; uid_t uid; gid_t gid; int mode;
                   std::optional<std::vector<gid_t>> nobodyAlsoIn; uid_t savedUid; gid_t savedGid; int savedMode; } cases[] = {
        { "another user's file, saved by root", 01777, true, 65534, 65534, 0664, std::nullopt, 65534, 65534, 0664 },
        { "another user's set-user-ID file, saved by root", 01777, true, 65534, 65534, 04664, std::nullopt, 65534, 65534, 04664 },
        { "a file of the saver's group, saved by a member who does not own it", 0777, true, 0, crew, 0664,
          std::vector<gid_t> { crew }, 65534, crew, 0664 },
        { "a new file in a folder the saver may write but not read", 0333, false, 0, 0, 0, std::vector<gid_t> {}, 65534, 65534, 0644 },
    };
    int n = 0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const File dir = folder.getChildFile ("owned" + String (n++));
        ASSERT_TRUE (dir.createDirectory().wasOk());
        ASSERT_EQ (::chmod (pathOf (dir), (mode_t) c.folderMode), 0);
        const File f = dir.getChildFile ("show.xml");
        if (c.replacing)
        {
            ASSERT_TRUE (f.replaceWithText ("an older file"));
            ASSERT_EQ (::chown (pathOf (f), c.uid, c.gid), 0);
            ASSERT_EQ (::chmod (pathOf (f), (mode_t) c.mode), 0);
        }

        const int tells = dialogs.count ("tell");
        {
            std::optional<AsNobody> nobody;
            if (c.nobodyAlsoIn)
            {
                nobody.emplace (*c.nobodyAlsoIn);
                if (! nobody->acting)
                    GTEST_SKIP() << nobody->why;
            }
            save (f);
        }
        EXPECT_EQ (dialogs.count ("tell"), tells) << dialogs.lastText().toStdString();
        struct stat after;
        ASSERT_EQ (::stat (pathOf (f), &after), 0);
        EXPECT_EQ (after.st_uid, c.savedUid);
        EXPECT_EQ (after.st_gid, c.savedGid);
        EXPECT_EQ (octal ((int) (after.st_mode & 07777)), octal (c.savedMode));
        MemoryBlock written;
        ASSERT_TRUE (f.loadFileAsData (written));
        EXPECT_TRUE (written == expected);
        EXPECT_EQ (entriesUnder (dir), StringArray ("show.xml")) << "nothing is left beside it";
    }
}

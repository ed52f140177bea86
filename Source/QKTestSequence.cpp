#include "QKTestSequence.h"
#include "QKValidate.h"

#include <expat.h>

#include <cstring>
#include <memory>

namespace
{
    const char* const rootTag = "TEST_SEQ_DATA";
    const char* const cueTag = "CUE";
    const char* const channelTag = "CHANNEL";

    // Our files nest three deep; anything far deeper is no sequence.
    constexpr int maxNesting = 32;

    // Handed to the parser a piece at a time: its length argument is an int.
    constexpr size_t chunkBytes = (size_t) 1 << 24;

    // Element names in any letter case, as the format has always been read.
    bool isTag (const XML_Char* name, const char* tag)
    {
        return CharPointer_UTF8 (name).compareIgnoreCase (CharPointer_UTF8 (tag)) == 0;
    }

    // The value of an attribute named exactly so, or nullptr.
    const XML_Char* attribute (const XML_Char** atts, const char* name)
    {
        for (; atts[0] != nullptr; atts += 2)
            if (std::strcmp (atts[0], name) == 0)
                return atts[1];
        return nullptr;
    }

    // The decimal integer at the start of the text, as a lenient reader takes it (none
    // gives 0, "2.9" gives 2), saturated far beyond any valid value instead of overflowing.
    int64 leadingInteger (CharPointer_UTF8 p)
    {
        constexpr int64 limit = (int64) 1 << 40;
        while (p.isWhitespace())
            ++p;
        bool negative = false;
        if (*p == '-' || *p == '+')
        {
            negative = *p == '-';
            ++p;
        }
        int64 v = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            v = jmin (limit, v * 10 + (int64) (*p - '0'));
        return negative ? -v : v;
    }

    int64 intAttribute (const XML_Char** atts, const char* name, int64 missing)
    {
        const auto* value = attribute (atts, name);
        return value != nullptr ? leadingInteger (CharPointer_UTF8 (value)) : missing;
    }

    // Builds the cues straight from the parser's element events. Only a CUE directly under
    // a TEST_SEQ_DATA root, and a CHANNEL directly under such a cue, are read; everything
    // else (other elements with all they hold, text, comments, CDATA, processing
    // instructions) passes by. Each cue the file names is changed in a copy of its own until
    // the whole file has been read.
    class SequenceReader
    {
    public:
        explicit SequenceReader (const QKTestSequence& current) : base (current)
        {
            if (parser == nullptr)
                return;
            XML_SetUserData (parser.get(), this);
            XML_SetElementHandler (parser.get(), startElement, endElement);
            // A document type may declare entities, and those expand; no sequence has one.
            XML_SetStartDoctypeDeclHandler (parser.get(), startDoctype);
            XML_SetEntityDeclHandler (parser.get(), entityDecl);
        }

        QKTestSequenceRead read (const char* data, size_t size)
        {
            if (parser == nullptr)
                return QKTestSequenceRead::notReadable;
            for (size_t at = 0; at < size; at += chunkBytes)
            {
                const auto n = jmin (chunkBytes, size - at);
                if (XML_Parse (parser.get(), data + at, (int) n, at + n == size) != XML_STATUS_OK || refused)
                    return QKTestSequenceRead::notReadable;
            }
            return sequenceRoot ? QKTestSequenceRead::ok : QKTestSequenceRead::otherRoot;
        }

        void commit (QKTestSequence& into, std::array<bool, QKTestSequence::numCues>& named) const
        {
            for (size_t i = 0; i < staged.size(); ++i)
            {
                named[i] = staged[i] != nullptr;
                if (staged[i] != nullptr)
                    into.cues[i] = *staged[i];
            }
        }

    private:
        struct Free { void operator() (XML_Parser p) const { XML_ParserFree (p); } };

        void refuse()
        {
            refused = true;
            XML_StopParser (parser.get(), XML_FALSE);
        }

        static void XMLCALL startDoctype (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<SequenceReader*> (self)->refuse();
        }

        static void XMLCALL entityDecl (void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                        const XML_Char*, const XML_Char*, const XML_Char*)
        {
            static_cast<SequenceReader*> (self)->refuse();
        }

        static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** atts)
        {
            auto& r = *static_cast<SequenceReader*> (userData);
            if (r.refused)
                return;
            if (++r.depth > maxNesting)
            {
                r.refuse();
                return;
            }
            if (r.depth == 1)
                r.sequenceRoot = isTag (name, rootTag);
            else if (r.depth == 2 && r.sequenceRoot && isTag (name, cueTag))
                r.startCue (atts);
            else if (r.depth == 3 && r.cue != nullptr && isTag (name, channelTag))
                r.channel (atts);
        }

        static void XMLCALL endElement (void* userData, const XML_Char*)
        {
            auto& r = *static_cast<SequenceReader*> (userData);
            if (r.depth-- == 2)
                r.cue = nullptr;
        }

        void startCue (const XML_Char** atts)
        {
            const int64 index = intAttribute (atts, "pageId", 0) * 8 + intAttribute (atts, "cueId", 0);
            if (index < 0 || index >= QKTestSequence::numCues)
                return;
            auto& copy = staged[(size_t) index];
            if (copy == nullptr)
                copy = std::make_unique<QKTestSequence::Cue> (base.cues[(size_t) index]);
            cue = copy.get();
            const auto* fade = attribute (atts, "fadeIn");
            cue->fadeTime = qkReadFadeTime (fade != nullptr ? String (CharPointer_UTF8 (fade)) : String ("0"));
        }

        void channel (const XML_Char** atts)
        {
            const int64 k = intAttribute (atts, "chId", 1) - 1;
            if (k < 0 || k >= QKTestSequence::numChannels)
                return;
            cue->values[(size_t) k] = (uint8) jlimit ((int64) 0, (int64) 255, intAttribute (atts, "chValue", 0));
        }

        const QKTestSequence& base;
        std::array<std::unique_ptr<QKTestSequence::Cue>, QKTestSequence::numCues> staged;
        // The encoding from the byte-order mark or the declaration, UTF-8 without either.
        std::unique_ptr<XML_ParserStruct, Free> parser { XML_ParserCreate (nullptr) };
        QKTestSequence::Cue* cue = nullptr;   // the cue being read, while inside its element
        int depth = 0;
        bool sequenceRoot = false;
        bool refused = false;
    };
}

MemoryBlock qkWriteTestSequence (const QKTestSequence& sequence)
{
    // Written line by line in the XML library's default text format (declaration, blank
    // line, two-space indent, CR LF, attributes in order); 131072 element objects would
    // take several times as long to build.
    MemoryOutputStream out (6 * 1024 * 1024);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<" << rootTag << ">\r\n";
    for (int i = 0; i < QKTestSequence::numCues; ++i)
    {
        const auto& cue = sequence.cues[(size_t) i];
        // var writes a double exactly as XmlElement::setAttribute does.
        out << "  <" << cueTag << " pageId=\"" << (i >> 3) << "\" cueId=\"" << (i & 7)
            << "\" fadeIn=\"" << var (cue.fadeTime).toString() << "\">\r\n";
        for (int k = 0; k < QKTestSequence::numChannels; ++k)
            out << "    <" << channelTag << " chId=\"" << (k + 1) << "\" chValue=\"" << (int) cue.values[(size_t) k] << "\"/>\r\n";
        out << "  </" << cueTag << ">\r\n";
    }
    out << "</" << rootTag << ">\r\n";
    return out.getMemoryBlock();
}

QKTestSequenceRead qkReadTestSequence (const void* data, size_t size, QKTestSequence& sequence,
                                       std::array<bool, QKTestSequence::numCues>* named)
{
    if (data == nullptr || size == 0)
        return QKTestSequenceRead::notReadable;

    SequenceReader reader (sequence);
    const auto result = reader.read (static_cast<const char*> (data), size);
    if (result != QKTestSequenceRead::ok)
        return result;

    std::array<bool, QKTestSequence::numCues> seen {};
    reader.commit (sequence, seen);
    if (named != nullptr)
        *named = seen;
    return QKTestSequenceRead::ok;
}

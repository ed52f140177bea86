#include "QKTestSequence.h"
#include "QKValidate.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
    const char* const rootTag = "TEST_SEQ_DATA";
    const char* const cueTag = "CUE";
    const char* const channelTag = "CHANNEL";

    // Our files nest three deep. JUCE's parser recurses once per level, so a hostile file
    // of nested elements would run it out of stack long before any cue is read.
    constexpr int maxNesting = 32;

    // The decimal integer at the start of the text, as a lenient reader takes it (none
    // gives 0, "2.9" gives 2), saturated far beyond any valid value instead of overflowing.
    int64 leadingInteger (const String& text)
    {
        constexpr int64 limit = (int64) 1 << 40;
        auto p = text.getCharPointer();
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

    int64 intAttribute (const XmlElement& e, const char* name, int64 missing)
    {
        return e.hasAttribute (name) ? leadingInteger (e.getStringAttribute (name)) : missing;
    }

    // Tells whether JUCE's XmlDocument (7.0.5) may be given the text, by walking it with the
    // parser's own steps, building nothing: any other reading of the markup is fooled by
    // text the parser reads differently (a processing instruction runs to "?>" there, not to
    // the first '>'; a "&#x" reference swallows the character after its digits, a closing
    // quote included). Refused:
    // - a DTD where the parser reads one: its entities expand recursively, without bound;
    // - a processing instruction anywhere after the root element's start: the parser loops
    //   for ever on one followed by text inside an element;
    // - nesting deeper than maxNesting, counted as the parser recurses;
    // - "&#x" with its digits running into the text's end: the parser steps past the end.
    class ParseWalk
    {
    public:
        static bool safeToParse (const String& text)
        {
            ParseWalk walk (text.getCharPointer());
            return walk.document();
        }

    private:
        using Ptr = String::CharPointerType;

        explicit ParseWalk (Ptr text) : input (text) {}

        bool document()
        {
            if (input.isEmpty())
                return true;
            // The header: an XML declaration is a processing instruction to the skip.
            skipWhiteSpace();
            if (input.compareIgnoreCaseUpTo (CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
                return false;
            // The root element, where the parser finds it.
            skipWhiteSpace();
            if (outOfData || *input != '<')
                return true;
            if (input.indexOf (CharPointer_ASCII ("<?")) >= 0)
                return false;
            element();
            return ! refused;
        }

        static bool isIdentifierChar (juce_wchar c) noexcept
        {
            static const uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };
            if ((int) c < (int) numElementsInArray (legalChars) * 32)
                return (legalChars[c >> 5] & ((uint32) 1 << (c & 31))) != 0;
            return CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
        }

        static Ptr endOfToken (Ptr p) noexcept
        {
            while (isIdentifierChar (*p))
                ++p;
            return p;
        }

        juce_wchar readNextChar() noexcept
        {
            const auto c = input.getAndAdvance();
            if (c == 0)
            {
                outOfData = true;
                --input;
            }
            return c;
        }

        // Whitespace, comments and processing instructions, as the parser skips them.
        void skipWhiteSpace()
        {
            for (;;)
            {
                input.incrementToEndOfWhitespace();
                if (input.isEmpty())
                {
                    outOfData = true;
                    return;
                }
                if (*input != '<')
                    return;
                const bool comment = input[1] == '!' && input[2] == '-' && input[3] == '-';
                if (! comment && input[1] != '?')
                    return;
                if (! skipPast (comment ? 4 : 2, comment ? "-->" : "?>"))
                    return;
            }
        }

        // Past an opening of `openLength` characters and the first `close` after it; false,
        // out of data, when there is none.
        bool skipPast (int openLength, const char* close)
        {
            input += openLength;
            const auto at = input.indexOf (CharPointer_ASCII (close));
            if (at < 0)
            {
                outOfData = true;
                return false;
            }
            input += at + (int) std::strlen (close);
            return true;
        }

        void quotedString()
        {
            const auto quote = readNextChar();
            while (! outOfData && ! refused)
            {
                const auto c = readNextChar();
                if (c == quote)
                    return;
                --input;
                if (c == '&')
                {
                    entity();
                    continue;
                }
                for (;;)
                {
                    const auto ch = *input;
                    if (ch == quote)
                    {
                        ++input;
                        return;
                    }
                    if (ch == '&')
                        break;
                    if (ch == 0)
                    {
                        outOfData = true;
                        break;
                    }
                    ++input;
                }
            }
        }

        // From the '&'. Returns the name of an entity it does not know, which the parser, with
        // no DTD, hands back as the entity's text.
        String entity()
        {
            ++input;
            for (auto* known : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                const auto n = (int) std::strlen (known);
                if (input.compareIgnoreCaseUpTo (CharPointer_ASCII (known), n) == 0)
                {
                    input += n;
                    return {};
                }
            }
            if (*input == '#')
            {
                ++input;
                if (*input == 'x' || *input == 'X')
                {
                    ++input;
                    int numChars = 0;
                    while (input[0] != ';')
                    {
                        if (CharacterFunctions::getHexDigitValue (input[0]) < 0 || ++numChars > 8)
                            break;
                        ++input;
                    }
                    // The parser steps over the character that ended the digits, whatever it is.
                    if (*input == 0)
                        refused = true;
                    else
                        ++input;
                }
                else if (input[0] >= '0' && input[0] <= '9')
                {
                    for (int numChars = 0;; ++input)
                    {
                        const auto c = input[0];
                        if (c == 0)
                            return {};
                        if (c == ';' || ++numChars > 12)
                            break;
                    }
                    ++input;
                }
                return {};
            }
            const auto semicolon = input.indexOf ((juce_wchar) ';');
            if (semicolon < 0)
            {
                outOfData = true;
                return {};
            }
            String name (input, (size_t) semicolon);
            input += semicolon + 1;
            return name;
        }

        // True where the parser returns an element (an ill-formed one included).
        bool element()
        {
            skipWhiteSpace();
            if (outOfData || *input != '<')
                return false;
            ++input;
            auto end = endOfToken (input);
            if (end == input)
            {
                skipWhiteSpace();
                end = endOfToken (input);
                if (end == input)
                    return false;
            }
            input = end;
            while (! refused)
            {
                skipWhiteSpace();
                const auto c = *input;
                if (c == '/' && input[1] == '>')
                {
                    input += 2;
                    break;
                }
                if (c == '>')
                {
                    ++input;
                    if (++depth > maxNesting)
                        refused = true;
                    else
                        children();
                    --depth;
                    break;
                }
                if (! isIdentifierChar (c))
                    break;
                input = endOfToken (input);
                skipWhiteSpace();
                if (readNextChar() != '=')
                    break;
                skipWhiteSpace();
                if (*input != '"' && *input != '\'')
                    break;
                quotedString();
            }
            return true;
        }

        void children()
        {
            while (! refused)
            {
                const auto before = input;
                skipWhiteSpace();
                if (outOfData)
                    return;
                if (*input == '<')
                {
                    const auto c1 = input[1];
                    if (c1 == '/')
                    {
                        const auto close = input.indexOf ((juce_wchar) '>');
                        if (close >= 0)
                            input += close + 1;
                        return;
                    }
                    if (c1 == '!' && CharacterFunctions::compareUpTo (input + 2, CharPointer_ASCII ("[CDATA["), 7) == 0)
                    {
                        input += 9;
                        const auto close = input.indexOf (CharPointer_ASCII ("]]>"));
                        if (close < 0)
                        {
                            outOfData = true;
                            return;
                        }
                        input += close + 3;
                    }
                    else if (! element())
                    {
                        return;
                    }
                    continue;
                }

                input = before;
                if (! text())
                    return;
                // Nothing read: the parser would come back to the same place for ever.
                if (input == before)
                    refused = true;
            }
        }

        // A run of text up to the next markup; false where the parser stops at its end.
        bool text()
        {
            while (! refused)
            {
                const auto c = *input;
                if (c == '<')
                {
                    if (! (input[1] == '!' && input[2] == '-' && input[3] == '-'))
                        return true;
                    input += 4;
                    const auto close = input.indexOf (CharPointer_ASCII ("-->"));
                    if (close < 0)
                    {
                        outOfData = true;
                        return false;
                    }
                    input += close + 3;
                }
                else if (c == 0)
                {
                    outOfData = true;
                    return false;
                }
                else if (c == '&')
                {
                    // An unknown entity whose name starts with '<' is parsed as markup.
                    const auto name = entity();
                    if (name.startsWithChar ('<') && name[1] != 0)
                    {
                        const auto oldInput = input;
                        const auto oldOutOfData = outOfData;
                        input = name.getCharPointer();
                        outOfData = false;
                        while (! refused && element())
                        {
                        }
                        input = oldInput;
                        outOfData = oldOutOfData;
                    }
                }
                else
                {
                    for (;; ++input)
                    {
                        auto next = *input;
                        if (next == '\r')
                        {
                            next = '\n';
                            if (input[1] == '\n')
                                continue;
                        }
                        if (next == '<' || next == '&')
                            break;
                        if (next == 0)
                        {
                            outOfData = true;
                            return false;
                        }
                    }
                }
            }
            return false;
        }

        Ptr input;
        bool outOfData = false;
        bool refused = false;
        int depth = 0;
    };

    void readCue (const XmlElement& cueElement, QKTestSequence& seq, std::array<bool, QKTestSequence::numCues>& named)
    {
        const int64 index = intAttribute (cueElement, "pageId", 0) * 8 + intAttribute (cueElement, "cueId", 0);
        if (index < 0 || index >= QKTestSequence::numCues)
            return;

        named[(size_t) index] = true;
        auto& cue = seq.cues[(size_t) index];
        cue.fadeTime = qkReadFadeTime (cueElement.getStringAttribute ("fadeIn", "0"));

        for (auto* ch : cueElement.getChildIterator())
        {
            if (! ch->getTagName().equalsIgnoreCase (channelTag))
                continue;
            const int64 channel = intAttribute (*ch, "chId", 1) - 1;
            if (channel < 0 || channel >= QKTestSequence::numChannels)
                continue;
            const int64 value = intAttribute (*ch, "chValue", 0);
            cue.values[(size_t) channel] = (uint8) jlimit ((int64) 0, (int64) 255, value);
        }
    }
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
    if (data == nullptr || size == 0 || size > (size_t) std::numeric_limits<int>::max() - 1)
        return QKTestSequenceRead::notReadable;

    // UTF-8 (with or without a BOM), UTF-16 with a BOM, else Windows-1252, as JUCE reads text files.
    const String text = String::createStringFromData (data, (int) size);
    if (! ParseWalk::safeToParse (text))
        return QKTestSequenceRead::notReadable;

    const auto root = XmlDocument::parse (text);
    if (root == nullptr)
        return QKTestSequenceRead::notReadable;
    if (! root->getTagName().equalsIgnoreCase (rootTag))
        return QKTestSequenceRead::otherRoot;

    // Into a copy: the caller's sequence changes only once the whole file is read.
    auto copy = std::make_unique<QKTestSequence> (sequence);
    std::array<bool, QKTestSequence::numCues> seen {};
    for (auto* e : root->getChildIterator())
        if (e->getTagName().equalsIgnoreCase (cueTag))
            readCue (*e, *copy, seen);

    sequence = *copy;
    if (named != nullptr)
        *named = seen;
    return QKTestSequenceRead::ok;
}

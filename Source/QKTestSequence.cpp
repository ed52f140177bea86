#include "QKTestSequence.h"
#include "QKValidate.h"

#include <expat.h>

#include <cstring>
#include <memory>

#if JUCE_LINUX || JUCE_MAC
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
 #include <utility>
#endif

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

//==============================================================================
namespace
{
    // Our own files are 5.1 to 5.4 MB whatever the cues hold; anything far larger was picked
    // by mistake, and reading it whole on the message thread would freeze the window.
    constexpr int64 maxSequenceFileBytes = 64 * 1024 * 1024;

#if JUCE_LINUX || JUCE_MAC
    // Closes a descriptor on every way out.
    struct OpenFile
    {
        explicit OpenFile (int d) : fd (d) {}
        ~OpenFile() { if (fd >= 0) ::close (fd); }
        OpenFile (const OpenFile&) = delete;
        OpenFile& operator= (const OpenFile&) = delete;

        // Closes it now, as a save must know whether the close went well.
        bool close()
        {
            const auto d = std::exchange (fd, -1);
            return d >= 0 && ::close (d) == 0;
        }

        int fd;
    };

    // The file a save replaces: the end of the link chain, so a link the user picked stays a
    // link. A relative link is read from the folder it sits in; joining the two as they are
    // lets the system walk them as it walks the link.
    std::string endOfLinks (std::string path)
    {
        for (int hops = 0; hops < 40; ++hops)
        {
            struct stat st;
            if (::lstat (path.c_str(), &st) != 0 || ! S_ISLNK (st.st_mode))
                return path;
            char text[4096];
            const auto n = ::readlink (path.c_str(), text, sizeof (text));
            if (n <= 0 || (size_t) n >= sizeof (text))
                return {};
            const std::string target (text, (size_t) n);
            path = target[0] == '/' ? target : path.substr (0, path.rfind ('/') + 1) + target;
        }
        return {};   // a loop of links
    }

    // Gives the new file the old one's owner and group where the system lets us (root may give
    // any; an owner may give a group it is in), else keeps ours: the save goes on either way.
    // The mode comes after, as a change of owner clears the set-user-ID and set-group-ID bits.
    bool takeOwnerAndMode (int fd, const struct stat& old)
    {
        if (::fchown (fd, old.st_uid, old.st_gid) != 0 && errno == EPERM)
            (void) ::fchown (fd, (uid_t) -1, old.st_gid);
        return ::fchmod (fd, old.st_mode & 07777) == 0;
    }

    // The rename is on disk only once its folder is. A folder the user may write but not read
    // cannot be opened to sync it, and a filesystem that cannot sync folders says EINVAL: the
    // save stands then, as nothing the user could do would make it surer.
    bool syncFolder (const std::string& folder)
    {
        const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return true;
        const bool synced = ::fsync (fd) == 0 || errno == EINVAL;
        ::close (fd);
        return synced;
    }

    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto n = ::write (fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= (size_t) n;
        }
        return true;
    }
#endif
}

#if JUCE_LINUX || JUCE_MAC
// Writes the bytes to a hidden file beside the file the path names (through any links),
// then renames it over that file, so the old one is replaced only once the new one is
// wholly on disk, with the old one's owner, group and mode as far as the system allows. A
// file the user may not write is kept, though the folder would let a rename replace it.
// Any failure before the rename removes the new file. A failed sync of the folder after
// the rename is a failure too: the new file is in place, but whether it outlives a crash
// of the machine is not known, and saving again is what the user should do.
bool qkReplaceFileWith (const File& chosen, const MemoryBlock& bytes)
{
    const auto target = endOfLinks (chosen.getFullPathName().toStdString());
    if (target.empty())
        return false;

    struct stat old;
    const bool replacing = ::stat (target.c_str(), &old) == 0;
    if (! replacing && errno != ENOENT)
        return false;
    if (replacing && (! S_ISREG (old.st_mode) || ::access (target.c_str(), W_OK) != 0))
        return false;

    // Made only by us (O_EXCL): a name someone else holds is neither written nor removed.
    // A new file is made as the file streams make them, 0644 less the umask; one that
    // replaces another is private until it has the old owner and mode, which it takes once
    // written, as a write by anyone but root clears the set-user-ID bit.
    const auto folder = target.substr (0, target.rfind ('/') + 1);   // our paths are absolute
    const auto name = target.substr (folder.size());
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt)
    {
        temp = folder + "." + name + "." + String::toHexString (Random::getSystemRandom().nextInt()).toStdString();
        fd = ::open (temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0644);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    OpenFile out (fd);
    struct stat written;
    bool ok = writeAll (out.fd, static_cast<const char*> (bytes.getData()), bytes.getSize())
           && (! replacing || takeOwnerAndMode (out.fd, old))
           && ::fsync (out.fd) == 0
           && ::fstat (out.fd, &written) == 0 && written.st_size == (off_t) bytes.getSize();
    ok = out.close() && ok;
    // rename() replaces the target in one step, where File::moveFileTo deletes it first.
    ok = ok && ::rename (temp.c_str(), target.c_str()) == 0;
    if (! ok)
    {
        ::unlink (temp.c_str());
        return false;
    }
    return syncFolder (folder);
}

// Reads the picked file from one open: a regular file only, and never more than the cap
// and the one byte that shows a file is over it, however it grows meanwhile. What the path
// names is looked at before it is opened, as opening a device acts by itself and opening a
// named pipe lets go a writer that waits on it; what was opened must be what was looked at,
// in case the path changed in between. O_NONBLOCK keeps open() from waiting for a writer
// on a pipe put there meanwhile; it changes nothing for reading a regular file, so it
// stays set. O_NOCTTY: a terminal opened by mistake never becomes the program's own.
bool qkReadTestSequenceFile (const File& file, MemoryBlock& bytes)
{
    const auto path = file.getFullPathName().toStdString();
    struct stat seen;
    if (::stat (path.c_str(), &seen) != 0 || ! S_ISREG (seen.st_mode) || seen.st_size > maxSequenceFileBytes)
        return false;

    OpenFile in (::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (in.fd < 0 || ::fstat (in.fd, &st) != 0 || ! S_ISREG (st.st_mode)
        || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino || st.st_size > maxSequenceFileBytes)
        return false;

    const auto most = (size_t) maxSequenceFileBytes + 1;
    size_t filled = 0, room = (size_t) st.st_size + 1;
    bytes.setSize (room);
    for (;;)
    {
        if (filled == room)
        {
            if (room == most)
                break;
            room = jmin (room * 2, most);
            bytes.setSize (room);
        }
        const auto n = ::read (in.fd, static_cast<char*> (bytes.getData()) + filled, room - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        filled += (size_t) n;
    }
    if (filled == most)
        return false;
    bytes.setSize (filled);
    return true;
}
#else
// Writes the bytes to a hidden file beside the target, then renames it over the target,
// so the old file is replaced only once the new one is wholly on disk. Any failure
// removes the new file and leaves the old one as it was.
bool qkReplaceFileWith (const File& target, const MemoryBlock& bytes)
{
    if (target.exists() && (target.isDirectory() || ! target.hasWriteAccess()))
        return false;
    TemporaryFile temp (target, TemporaryFile::useHiddenFile);   // deletes what is left of it
    {
        FileOutputStream out (temp.getFile());
        if (! out.openedOk() || ! out.write (bytes.getData(), bytes.getSize()))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    // A short write while flushing sets no status: the size tells. rename() replaces the
    // target in one step, where File::moveFileTo deletes it first.
    return temp.getFile().getSize() == (int64) bytes.getSize()
        && std::rename (temp.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}

bool qkReadTestSequenceFile (const File& file, MemoryBlock& bytes)
{
    FileInputStream in (file);
    return file.existsAsFile() && in.openedOk()
        && in.readIntoMemoryBlock (bytes, (ssize_t) maxSequenceFileBytes + 1) <= (size_t) maxSequenceFileBytes;
}
#endif

/*
 * Gives the fuzz targets one shared database, made on first use with its network endpoints
 * disconnected, plus two input helpers: one bounds the interface list between inputs, the other
 * splits raw input into size-prefixed chunks.
 */
#include "FuzzSupport.h"
#include "QKRDMInterface.h"
#include "UXAppDB.h"

#include <cstdlib>
#include <memory>

namespace qkfuzz
{
    AppDB& database()
    {
        // The static local runs this lambda once per process, and the database is never deleted.
        static AppDB* db = []
        {
            // Kept to the end of the process: JUCE's own statics go first at exit.
            static auto* juce = new ScopedJuceInitialiser_GUI();
            ignoreUnused (juce);
            // The database makes its preferences folder under the home folder.
            static const File home = File::createTempFile ("quarvel-fuzz-home");
            home.createDirectory();
            // HOME is set before the database is constructed, so its preferences folder lands in
            // the temporary folder.
            setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

            auto* made = new AppDB();
            // With both endpoints disconnected, datagrams reach them only when a target calls
            // analyzeRXFrame itself.
            made->artNet->disconnect();
            made->com->disconnect();
            return made;
        }();
        return *db;
    }

    void trimInterfaces (AppDB& db)
    {
        auto& list = *db.rdmInterfaces;
        // The list's own lock is held across both the size check and the clear.
        const ScopedLock sl (list.getLock());
        if (list.size() > 8)
            list.clear();
    }

    std::vector<std::vector<uint8_t>> chunks (const uint8_t* data, size_t size, size_t maxChunks)
    {
        std::vector<std::vector<uint8_t>> out;
        size_t pos = 0;
        // The loop stops once fewer than two bytes remain, so a lone trailing byte is dropped, and
        // a zero size gives an empty chunk.
        while (pos + 2 <= size && out.size() < maxChunks)
        {
            const size_t want = (size_t) data[pos] << 8 | data[pos + 1];
            pos += 2;
            // For example, leading bytes 0x01 0x02 ask for 258 bytes, but if only 10 follow, the
            // chunk takes those 10.
            const size_t take = std::min (want, size - pos);
            out.emplace_back (data + pos, data + pos + take);
            pos += take;
        }
        return out;
    }
}

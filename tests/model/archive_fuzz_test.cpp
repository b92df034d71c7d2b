// Random and damaged archives fed to every loader of the file model. Run under the sanitizer
// build this also proves the loaders neither read out of bounds nor leak.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "support/memory_archive.h"

namespace fatsift {
namespace {

using testing::MemoryArchive;
using Bytes = std::vector<u8>;

// The most any loader may ask for at once: archive data is read in bounded pieces.
constexpr u32 kLargestPiece = 64 * 1024;

// A valid record for the loader chosen by `which` (see LoadWith), to be damaged.
Bytes ValidRecord(int which) {
    MemoryArchive archive;
    switch (which % 6) {
        case 0: {
            CFATFileProperties properties;
            properties.SetName("REPORT.TXT");
            auto* runs = new CFATDataRunList;
            runs->AddRun({2, 3});
            runs->AddRun({100, 1});
            properties.AttachRunList(runs);
            properties.Save(&archive);
            break;
        }
        case 1: {
            CFileNode node;
            node.id = 12;
            node.Save(&archive);
            break;
        }
        case 2: {
            CFileSystemNode volume;
            volume.SetVolumeName("DATA");
            volume.subFileSystems.push_back(std::make_unique<CFileSystemNode>());
            volume.subFileSystems[0]->SetVolumeName("SUB");
            volume.Save(&archive);
            break;
        }
        case 5: {
            CResidentNTFSDataRunList resident;
            resident.PutRun({4, 4});
            resident.Save(&archive);
            break;
        }
        default: {
            CFATDataRunList list;
            list.AddRun({7, 1});
            list.AddRun({kSparseStart, 2});
            list.Save(&archive);
            break;
        }
    }
    return archive.bytes;
}

// Loads `bytes` with the loader chosen by `which`; the object must stay usable afterwards.
void LoadWith(int which, const Bytes& bytes) {
    MemoryArchive archive(bytes);
    switch (which % 6) {
        case 0: {
            CFATFileProperties p;
            p.Load(&archive);
            std::unique_ptr<IDataRunList> list(p.CreateRunList());
            MemoryArchive out;
            p.Save(&out);
            break;
        }
        case 1: {
            CFileNode node;
            node.Load(&archive);
            MemoryArchive out;
            node.Save(&out);
            break;
        }
        case 2: {
            CFileSystemNode volume;
            volume.Load(&archive);
            std::unique_ptr<CFileSystemNode> copy(volume.Clone());
            MemoryArchive out;
            copy->Save(&out);
            break;
        }
        case 3: {
            CFATDataRunList list;
            list.Load(&archive);
            break;
        }
        case 4: {
            CNoneResidentNTFSDataRunList list;
            list.Load(&archive);
            break;
        }
        default: {
            CResidentNTFSDataRunList list;
            list.Load(&archive);
            break;
        }
    }
    EXPECT_LE(archive.largestRead, kLargestPiece);
}

TEST(ArchiveFuzz, RandomBytesLoadSafely) {
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes(random() % 600);
        for (u8& b : bytes) {
            // Many 0xFF bytes make huge lengths and counts likely.
            b = static_cast<u8>(random() % 4 == 0 ? 0xFF : random());
        }
        LoadWith(round, bytes);
    }
}

TEST(ArchiveFuzz, DamagedValidRecordsLoadSafely) {
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = ValidRecord(round);
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            bytes[random() % bytes.size()] = static_cast<u8>(random());
        }
        bytes.resize(random() % (bytes.size() + 1));
        LoadWith(round, bytes);
    }
}

}  // namespace
}  // namespace fatsift

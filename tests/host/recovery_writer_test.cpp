/*
 * Runs the recovery writer against a small in-memory device with computable bytes and compares the
 * files it leaves in a temporary folder with slices of that device. The fixture opens one writer
 * per test; Write builds an item and hands it over, Written reads the result back through the path
 * the outcome reports, and Sectors supplies expected bytes. Files stay for the length of a test,
 * so later writes meet the names of earlier ones. The tests cover cutting to size, safe and
 * numbered names, links, missing data, sparse runs and folders made alone.
 */
#include "host/recovery_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/memory_device.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

namespace fs = std::filesystem;
using testing::MemoryDevice;
using testing::ReadFileBytes;
using testing::TempDir;

using Status = RecoveryOutcome::Status;

constexpr u32 kSectorSize = 512;
// With data starting at sector 10, run start 44 is sectors 98 and 99, the last cluster that fits
// on this device.
constexpr u64 kDeviceSectors = 100;
// Cluster 2 (run start 0) is sector 10; two sectors a cluster.
constexpr ClusterLayout kLayout{.firstDataSector = 10, .sectorsPerCluster = 2};
constexpr u64 kClusterBytes = 2 * kSectorSize;

// Byte i of sector s is (s * 7 + i) mod 251, so a misplaced sector shows.
MemoryDevice PatternDevice() {
    std::vector<u8> bytes(kDeviceSectors * kSectorSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Sector 10 starts with byte 70 and sector 11 with 77. As 251 is prime and larger than the
        // number of sectors, no two sectors of this device start with the same byte.
        bytes[i] = static_cast<u8>(((i / kSectorSize) * 7 + i % kSectorSize) % 251);
    }
    return MemoryDevice(std::move(bytes));
}

class RecoveryWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        RecoveryWriterOpenResult opened = RecoveryWriter::Open(out_);
        // A null writer ends SetUp here, and GoogleTest then does not run the test body, which
        // uses writer_ without checking it.
        ASSERT_NE(opened.writer, nullptr) << opened.error;
        writer_ = std::move(opened.writer);
    }

    // The bytes of sectors [first, first + count) of the device.
    std::string Sectors(u64 first, u64 count) {
        const std::vector<u8>& bytes = device_.bytes();
        // The offsets are in bytes: Sectors(10, 4) is bytes 5120 up to 7168. The range must lie on
        // the device, since the iterators are not checked. It reads whatever device_ holds now, so
        // a test that swaps the device must do so first.
        return std::string(bytes.begin() + first * kSectorSize,
                           bytes.begin() + (first + count) * kSectorSize);
    }

    // Leaves the item's times unset; a test that needs them fills a RecoveryItem itself. The
    // device goes in with each call, so device_ can be replaced between writes while the writer
    // stays open.
    RecoveryOutcome Write(std::vector<std::string> folders, std::string name, u64 size,
                          std::vector<DataRun> runs) {
        RecoveryItem item;
        item.folders = std::move(folders);
        item.name = std::move(name);
        item.size = size;
        item.runs = std::move(runs);
        return writer_->Write(item, device_, kLayout);
    }

    std::string Written(const RecoveryOutcome& outcome) {
        return ReadFileBytes((fs::path(out_) / outcome.path).string());
    }

    // The order of these members matters: out_ is initialised from dir_, and destruction runs in
    // reverse, so the writer goes before the temporary folder it works in.
    TempDir dir_;
    std::string out_ = dir_.File("out");
    MemoryDevice device_ = PatternDevice();
    std::unique_ptr<RecoveryWriter> writer_;
};

TEST_F(RecoveryWriterTest, WritesTheRunsCutToTheFileSize) {
    RecoveryItem item;
    item.folders = {"DCIM", "100CAM"};
    item.name = "photo.jpg";
    // This is 2500 bytes, while the three clusters of the runs hold 3072. The first run gives 2048
    // bytes and the second gives the first 452 bytes of sector 20; sector 21 adds nothing.
    item.size = 2 * kClusterBytes + 452;
    item.runs = {{0, 2}, {5, 1}};  // sectors 10-13, then 20-21
    // The half second shows whether nanoseconds reach the file as well; a time cut to whole
    // seconds would fail below.
    item.modified = timespec{.tv_sec = 1'589'723'130, .tv_nsec = 500'000'000};
    item.accessed = timespec{.tv_sec = 1'589'673'600, .tv_nsec = 0};
    const RecoveryOutcome outcome = writer_->Write(item, device_, kLayout);

    EXPECT_EQ(outcome.status, Status::kComplete) << outcome.problem;
    EXPECT_EQ(outcome.path, "DCIM/100CAM/photo.jpg");
    EXPECT_EQ(outcome.bytesRecovered, item.size);
    EXPECT_EQ(outcome.bytesMissing, 0u);
    struct stat st {};
    ASSERT_EQ(stat((fs::path(out_) / outcome.path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'589'723'130);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500'000'000);
    EXPECT_EQ(st.st_atim.tv_sec, 1'589'673'600);
    // Read after the stat, which reading would change.
    EXPECT_EQ(Written(outcome), Sectors(10, 4) + Sectors(20, 1).substr(0, 452));
}

TEST_F(RecoveryWriterTest, HostileNamesStayInsideTheOutputFolder) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;
        std::string file;
        std::string path;
    };
    const std::string longName(300, 'n');
    const Case cases[] = {
        {"ClimbingFolders", {"..", ".."}, "passwd", "__/__/passwd"},
        {"DotFolder", {"."}, "a", "_/a"},
        {"SlashInAFolder", {"a/b"}, "c", "a_b/c"},
        {"SlashInTheName", {}, "../escape", ".._escape"},
        {"AbsoluteName", {}, "/etc/passwd", "_etc_passwd"},
        {"EmptyNames", {""}, "", "_/_"},
        {"ControlCharacters", {"\x1B[2J"}, "bell\a.txt", "_[2J/bell_.txt"},
        {"LongName", {}, longName, std::string(255, 'n')},
    };
    // The cases share one output folder. DotFolder makes the folder _, and EmptyNames then enters
    // that same folder instead of getting a numbered one, as its expected path _/_ shows.
    for (const Case& c : cases) {
        const RecoveryOutcome outcome = Write(c.folders, c.file, 100, {{0, 1}});
        EXPECT_EQ(outcome.status, Status::kComplete) << c.name << ": " << outcome.problem;
        EXPECT_EQ(outcome.path, c.path) << c.name;
        EXPECT_EQ(Written(outcome), Sectors(10, 1).substr(0, 100)) << c.name;
    }
    // Nothing appeared beside the output folder.
    std::set<std::string> beside;
    // The iterator leaves out the . and .. entries, so the set is exactly what the temporary
    // folder holds. A path that climbed one level would add a name to it.
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        beside.insert(entry.path().filename().string());
    }
    EXPECT_EQ(beside, std::set<std::string>{"out"});
}

TEST_F(RecoveryWriterTest, NeverFollowsALinkPlantedInTheOutputFolder) {
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, fs::path(out_) / "DCIM");
    // The link's target does not exist, so creating notes.txt through the link would make
    // target.txt in elsewhere. The emptiness check below would then fail.
    fs::create_symlink(elsewhere / "target.txt", fs::path(out_) / "notes.txt");
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the writer meets the name.
    std::ofstream(fs::path(out_) / "DOCS") << "a file where a folder is wanted";

    const RecoveryOutcome photo = Write({"DCIM"}, "photo.jpg", 10, {{0, 1}});
    // The second file for DCIM must land in the folder that the first one was given, DCIM (1), and
    // not in a new DCIM (2).
    const RecoveryOutcome second = Write({"DCIM"}, "second.jpg", 10, {{0, 1}});
    const RecoveryOutcome notes = Write({}, "notes.txt", 10, {{0, 1}});
    const RecoveryOutcome doc = Write({"DOCS"}, "a.doc", 10, {{0, 1}});
    EXPECT_EQ(photo.path, "DCIM (1)/photo.jpg");
    EXPECT_EQ(second.path, "DCIM (1)/second.jpg");
    EXPECT_EQ(notes.path, "notes (1).txt");
    EXPECT_EQ(doc.path, "DOCS (1)/a.doc");
    for (const RecoveryOutcome* outcome : {&photo, &second, &notes, &doc}) {
        EXPECT_EQ(outcome->status, Status::kComplete) << outcome->problem;
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_symlink(fs::path(out_) / "notes.txt"));
    EXPECT_EQ(ReadFileBytes((fs::path(out_) / "DOCS").string()), "a file where a folder is wanted");
}

TEST_F(RecoveryWriterTest, NeverOverwritesAFile) {
    std::ofstream(fs::path(out_) / "a.txt") << "keep";
    const RecoveryOutcome first = Write({}, "a.txt", 10, {{0, 1}});
    // Run start 1 is sector 12, so the two files hold different bytes and a mix-up between them
    // shows.
    const RecoveryOutcome second = Write({}, "a.txt", 10, {{1, 1}});
    EXPECT_EQ(first.path, "a (1).txt");
    EXPECT_EQ(second.path, "a (2).txt");
    EXPECT_TRUE(first.renamed);
    EXPECT_TRUE(second.renamed);
    EXPECT_EQ(ReadFileBytes((fs::path(out_) / "a.txt").string()), "keep");
    EXPECT_EQ(Written(first), Sectors(10, 1).substr(0, 10));
    EXPECT_EQ(Written(second), Sectors(12, 1).substr(0, 10));

    // Names made safe can meet: the second one is numbered too.
    const RecoveryOutcome slash = Write({}, "x/y", 10, {{0, 1}});
    const RecoveryOutcome underscore = Write({}, "x_y", 10, {{0, 1}});
    EXPECT_EQ(slash.path, "x_y");
    EXPECT_EQ(underscore.path, "x_y (1)");
    // The flag tells of an added number, not of replaced characters: x/y was written as x_y, yet
    // it does not count as renamed.
    EXPECT_FALSE(slash.renamed);
    EXPECT_TRUE(underscore.renamed);

    // An existing folder is used as it is.
    fs::create_directory(fs::path(out_) / "kept");
    const RecoveryOutcome inKept = Write({"kept"}, "in.txt", 10, {{0, 1}});
    EXPECT_EQ(inKept.path, "kept/in.txt");
    EXPECT_FALSE(inKept.renamed);
}

TEST_F(RecoveryWriterTest, MissingDataGiveAPartialFile) {
    struct Case {
        const char* name;
        u64 size;
        std::vector<DataRun> runs;
        std::vector<u64> failingSectors;
        // Can be shorter than size. Data missing at the end because the runs stop or leave the
        // device is not padded, while a gap before good data and an unreadable sector are filled
        // with zeros, even when that sector is the last.
        std::string expected;  // the bytes of the file written
        // Counts bytes within the file's size, not whole sectors. In UnreadableLastSector the size
        // is 1948, so the failing fourth sector costs 412 bytes.
        u64 missing;
        u64 unreadable;
        // Set also for a run that lies before the data area: run start -2 works out to sector 6,
        // which the device has, but which belongs to no cluster.
        bool outside;
        bool tooShort;
    };
    // Sectors 98 and 99 are the device's last; cluster 46 is sectors 102-103.
    const Case cases[] = {
        {"RunBeyondTheDeviceEnd",
         4 * kClusterBytes,
         {{44, 4}},
         {},
         Sectors(98, 2),
         3 * kClusterBytes,
         0,
         true,
         false},
        {"RunOutsideBeforeGoodData",
         2 * kClusterBytes,
         {{1000, 1}, {0, 1}},
         {},
         std::string(kClusterBytes, '\0') + Sectors(10, 2),
         kClusterBytes,
         0,
         true,
         false},
        {"HugeRunStart",
         kClusterBytes,
         {{0x7FFFFFFFFFFFFFFF, 1}},
         {},
         "",
         kClusterBytes,
         0,
         true,
         false},
        {"RunBeforeTheDataArea", kClusterBytes, {{-2, 1}}, {}, "", kClusterBytes, 0, true, false},
        {"UnreadableSectorInTheMiddle",
         3 * kClusterBytes,
         {{0, 3}},
         {12},
         Sectors(10, 2) + std::string(kSectorSize, '\0') + Sectors(13, 3),
         kSectorSize,
         1,
         false,
         false},
        {"UnreadableLastSector",
         2 * kClusterBytes - 100,
         {{0, 2}},
         {13},
         Sectors(10, 3) + std::string(kSectorSize - 100, '\0'),
         kSectorSize - 100,
         1,
         false,
         false},
        {"RunsEndBeforeTheSize",
         5000,
         {{0, 1}},
         {},
         Sectors(10, 2),
         5000 - kClusterBytes,
         0,
         false,
         true},
        {"NoRuns", 10, {}, {}, "", 10, 0, false, true},
    };
    for (const Case& c : cases) {
        // A fresh device drops the failing sectors of the case before.
        device_ = PatternDevice();
        for (const u64 sector : c.failingSectors) {
            device_.FailReadsAt(sector);
        }
        // The case name doubles as the file name, so the cases do not meet in the output folder
        // and none gets a number.
        const RecoveryOutcome outcome = Write({}, c.name, c.size, c.runs);
        EXPECT_EQ(outcome.status, Status::kPartial) << c.name << ": " << outcome.problem;
        // Comparing inside EXPECT_TRUE keeps kilobytes of binary data out of the failure message.
        EXPECT_TRUE(Written(outcome) == c.expected) << c.name;
        EXPECT_EQ(outcome.bytesMissing, c.missing) << c.name;
        EXPECT_EQ(outcome.bytesRecovered + outcome.bytesMissing, c.size) << c.name;
        EXPECT_EQ(outcome.unreadableSectors, c.unreadable) << c.name;
        EXPECT_EQ(outcome.outsideDevice, c.outside) << c.name;
        EXPECT_EQ(outcome.runsTooShort, c.tooShort) << c.name;
    }
}

TEST_F(RecoveryWriterTest, UnreadableSectorsAreZerosAndNamedAsTheFileBytesLost) {
    device_ = PatternDevice();
    // Sectors 11 and 12 are neighbours in different clusters, so their loss must be joined across
    // a cluster boundary.
    for (const u64 sector : {11, 12, 15}) {
        device_.FailReadsAt(sector);
    }
    // Sectors 10-15, the last one cut short by the size.
    const RecoveryOutcome outcome = Write({}, "torn.bin", 3 * kClusterBytes - 10, {{0, 3}});
    EXPECT_EQ(outcome.status, Status::kPartial);
    const std::string zeros(kSectorSize, '\0');
    EXPECT_TRUE(Written(outcome) ==
                Sectors(10, 1) + zeros + zeros + Sectors(13, 2) + zeros.substr(10));
    // The ranges are half open and count from the start of the file: bytes 512 to 1536 for sectors
    // 11 and 12, then 2560 to 3062 for sector 15, which the size cuts to 502 bytes.
    EXPECT_EQ(outcome.lostRanges,
              (std::vector<ByteRange>{{kSectorSize, 3 * kSectorSize},
                                      {5 * kSectorSize, 6 * kSectorSize - 10}}));
    EXPECT_EQ(outcome.unreadableSectors, 3u);
}

TEST_F(RecoveryWriterTest, SparseRunsAndEmptyFiles) {
    // A sparse run reads as zeros and is not missing data, so the status stays complete. The last
    // run claims five clusters, but the size leaves room for one.
    const RecoveryOutcome sparse =
        Write({}, "sparse", 3 * kClusterBytes, {{kSparseStart, 1}, {0, 1}, {kSparseStart, 5}});
    EXPECT_EQ(sparse.status, Status::kComplete);
    const std::string zeros(kClusterBytes, '\0');
    EXPECT_TRUE(Written(sparse) == zeros + Sectors(10, 2) + zeros);

    // With a size of 0 the runs are ignored, and the file is still created.
    const RecoveryOutcome empty = Write({}, "empty", 0, {{0, 4}});
    EXPECT_EQ(empty.status, Status::kComplete);
    EXPECT_TRUE(fs::is_regular_file(fs::path(out_) / "empty"));
    EXPECT_EQ(fs::file_size(fs::path(out_) / "empty"), 0u);
}

TEST_F(RecoveryWriterTest, LargeFileThroughManyChunks) {
    // Runs longer than the copy buffer, over a larger device.
    std::vector<u8> bytes(6000 * kSectorSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The product alone repeats every 256 bytes and would make all sectors alike. The i / 4093
        // term shifts the values as the offset grows, so chunks copied from the wrong place show.
        bytes[i] = static_cast<u8>((i * 13 + i / 4093) % 256);
    }
    device_ = MemoryDevice(bytes);
    // The size ends one byte short of cluster 2900. The runs claim clusters up to 2999, past the
    // device's last sector, yet the file is complete because nothing beyond the size is needed.
    // The two runs adjoin, so the expected bytes are one slice.
    const u64 size = 2900 * kClusterBytes - 1;
    const RecoveryOutcome outcome = Write({}, "big.bin", size, {{0, 2000}, {2000, 1000}});
    EXPECT_EQ(outcome.status, Status::kComplete);
    EXPECT_TRUE(Written(outcome) == std::string(bytes.begin() + 10 * kSectorSize,
                                                bytes.begin() + 10 * kSectorSize + size));
}

TEST_F(RecoveryWriterTest, CreatesFoldersAlone) {
    // Folder names made without a file follow the same naming rule as those in Write: .. becomes
    // two underscores instead of climbing.
    const FolderOutcome made = writer_->CreateFolders({"a", "..", "c"});
    EXPECT_TRUE(made.created) << made.problem;
    EXPECT_EQ(made.path, "a/__/c");
    EXPECT_TRUE(fs::is_directory(fs::path(out_) / "a/__/c"));
}

TEST(RecoveryWriterOpen, CreatesTheOutputFolderOrSaysWhy) {
    TempDir dir;
    RecoveryWriterOpenResult nested = RecoveryWriter::Open(dir.File("a/b/c"));
    EXPECT_NE(nested.writer, nullptr) << nested.error;
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));

    std::ofstream(dir.File("file")) << "x";
    // A regular file stands where the folder is wanted, so Open must return a null writer and an
    // error.
    RecoveryWriterOpenResult onAFile = RecoveryWriter::Open(dir.File("file"));
    EXPECT_EQ(onAFile.writer, nullptr);
    EXPECT_NE(onAFile.error.find("output folder"), std::string::npos) << onAFile.error;
}

}  // namespace
}  // namespace fatsift

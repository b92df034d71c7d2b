// The commands on an image whose medium fails a sector: recover writes zeros there and names
// the bytes lost, --bad-sectors writes the map of what failed, --skip-map never reads what a
// map marks, and the listing marks the files on unreadable sectors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/bad_sector_tracking.h"
#include "cli/exit_status.h"
#include "cli/info_command.h"
#include "cli/list_command.h"
#include "cli/recover_command.h"
#include "cli/scan_command.h"
#include "fatsift/file_properties.h"
#include "host/rescue_map.h"
#include "support/failing_source.h"
#include "support/image_builder.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using testing::FailingSource;
using testing::FatImageBuilder;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

constexpr u32 kSector = 512;
// A cluster is 4 * 512 = 2048 bytes, so 4000 bytes need two. The file fills seven sectors and 416
// bytes of the eighth.
constexpr u64 kBigSize = 4000;  // two clusters of four sectors, the last one cut

u8 BigByte(u64 offset) {
    // Starts 1, 8, 15 and repeats after 256 bytes. As 7 is odd, each value comes once in a period,
    // so zero is rare in the data and a sector of zeros cannot pass for the file's own content.
    return static_cast<u8>(offset * 7 + 1);
}

// Builds a FAT16 image with one file over a bad sector and one clear of it, and runs the commands
// on it in-process. The medium's failure is simulated between the command and the image file, so
// the file on disk stays whole and the tests can count what was asked of the bad sector.
class BadSectorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FatImageBuilder image = FatImageBuilder::Fat16();
        const u64 root = image.RootDirSector();
        image.WriteDirEntry(root, 0, "BIG.BIN", kAttributeArchive, 2, static_cast<u32>(kBigSize));
        image.Chain({2, 3});
        std::vector<u8> big(kBigSize);
        for (u64 i = 0; i < kBigSize; ++i) {
            big[i] = BigByte(i);
        }
        for (u64 at = 0; at < kBigSize; at += kSector) {
            // The last round starts at 3584 and has only 416 bytes left. Clusters 2 and 3 lie next
            // to each other, so at / kSector simply counts on from the start of cluster 2: sector
            // 4 is the first of cluster 3.
            const std::size_t n = std::min<u64>(kSector, kBigSize - at);
            image.WriteBytes(image.ClusterSector(2) + at / kSector, 0,
                             std::span<const u8>(big.data() + at, n));
        }
        image.WriteDirEntry(root, 1, "SMALL.TXT", kAttributeArchive, 4, 5);
        image.Chain({4});
        image.WriteBytes(image.ClusterSector(4), 0, std::vector<u8>{'s', 'm', 'a', 'l', 'l'});
        // The second sector of BIG.BIN: its bytes 512-1023.
        const u64 badSector = image.ClusterSector(2) + 1;
        // A half-open byte range: the end is the first byte after the bad sector.
        bad_ = {badSector * kSector, (badSector + 1) * kSector};
        image_ = dir_.File("card.img");
        std::ofstream(image_, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.bytes().data()),
                   static_cast<std::streamsize>(image.bytes().size()));
        // The commands open the image by its path, so this hook is how the tests get at the source
        // being read. media_ shares ownership of each wrapper, which lets the reads be counted
        // after the command has ended. When failing_ is off the wrapper fails nothing and only
        // counts.
        SetImageFileWrapper([this](std::shared_ptr<ByteSource> file) {
            media_.push_back(std::make_shared<FailingSource>(
                std::move(file),
                failing_ ? std::vector<ByteRange>{bad_} : std::vector<ByteRange>{}));
            return media_.back();
        });
    }
    // The hook captures this fixture, so it has to go before the fixture does; otherwise the next
    // image opened would call into a destroyed object.
    void TearDown() override { SetImageFileWrapper({}); }

    // Reads of the bad sector asked of the medium since the last call.
    u64 AsksOfTheBadSector() {
        u64 asks = 0;
        for (const auto& medium : media_) {
            asks += medium->ReadsTouching(bad_.begin, bad_.end);
        }
        // Forgetting the wrappers restarts the count, so a later call sees only the commands run
        // in between.
        media_.clear();
        return asks;
    }

    int Recover(const std::string& folder, BadSectorOptions medium = {}) {
        RecoverOptions options;
        options.selection.path = image_;
        options.selection.medium = std::move(medium);
        options.outputFolder = dir_.File(folder);
        options.terminal.noProgress = true;
        // A test may run several commands, and each check should see the output of the latest one
        // alone.
        out_.str("");
        err_.str("");
        return RunRecover(options, out_, err_);
    }
    int List(const std::string& format, BadSectorOptions medium = {}) {
        ListOptions options;
        options.selection.path = image_;
        options.selection.medium = std::move(medium);
        options.format = format;
        options.terminal.noProgress = true;
        out_.str("");
        err_.str("");
        return RunList(options, out_, err_);
    }
    std::string WriteMap(const std::string& name, const std::string& text) {
        const std::string path = dir_.File(name);
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before a command is given the path.
        std::ofstream(path) << text;
        return path;
    }
    std::vector<ByteRange> UnreadableIn(const std::string& mapPath) {
        std::ifstream in(mapPath);
        const RescueMapReadResult read = ReadRescueMap(in);
        EXPECT_TRUE(read.ok) << read.error;
        return read.unreadable;
    }
    std::string BadSectorMapText() {
        std::ostringstream text;
        // The first line is the status line; each later one gives a start, a length and a state,
        // "+" for read and "-" for failed. Decimal and hexadecimal numbers are mixed, so the
        // reader has to take both.
        text << "0 + 1\n0x0 " << bad_.begin << " +\n" << bad_.begin << " 512 -\n";
        return text.str();
    }

    TempDir dir_;
    std::string image_;
    ByteRange bad_;
    // Looked at when the image is opened, so a test must set it before it runs a command.
    bool failing_ = true;
    std::vector<std::shared_ptr<FailingSource>> media_;
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(BadSectorsTest, RecoverWritesZerosOverTheBadSectorNamesTheBytesLostAndMapsIt) {
    const std::string map = dir_.File("run.map");
    // Both files get written, yet the status is that of a failure: a file with lost bytes does not
    // count as recovered.
    EXPECT_EQ(Recover("out", {.mapFile = map}), kExitRecoveryFailures) << err_.str();

    std::ifstream written(dir_.File("out/BIG.BIN"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(written)),
                            std::istreambuf_iterator<char>());
    // The lost sector must not shorten the file, and the loop below needs all 4000 bytes to index.
    // The 3488 bytes reported as recovered are 4000 - 512.
    ASSERT_EQ(bytes.size(), kBigSize);
    for (u64 i = 0; i < kBigSize; ++i) {
        const u8 expected = i >= 512 && i < 1024 ? 0 : BigByte(i);
        ASSERT_EQ(static_cast<u8>(bytes[i]), expected) << "byte " << i;
    }
    EXPECT_THAT(out_.str(), HasSubstr("partial: BIG.BIN (3488 of 4000 bytes recovered; 1 sector "
                                      "unreadable, bytes 512-1023 lost (written as zeros))"));
    EXPECT_THAT(out_.str(), HasSubstr("1 complete, 1 partial, 0 failed"));
    EXPECT_THAT(err_.str(), HasSubstr("1 sector could not be read; mapped in " + map));
    EXPECT_EQ(UnreadableIn(map), std::vector<ByteRange>{bad_});
    // At least one, not exactly one, as a failed read may be tried again. It also shows that the
    // zeros come from a failed read and not from a sector that was never asked for.
    EXPECT_GE(AsksOfTheBadSector(), 1u);
}

TEST_F(BadSectorsTest, ASkipMapFromAnEarlierRunKeepsTheBadSectorFromBeingRead) {
    const std::string map = dir_.File("run.map");
    ASSERT_EQ(Recover("first", {.mapFile = map}), kExitRecoveryFailures) << err_.str();
    // Called only to reset the count, so the reads of the first run are not charged to the second.
    AsksOfTheBadSector();

    // The same file is the skip map and the map to write. It has to be read before it is written
    // anew, or the skip list would be empty and the bad sector would be asked for again.
    EXPECT_EQ(Recover("second", {.mapFile = map, .skipMap = map}), kExitRecoveryFailures)
        << err_.str();
    EXPECT_EQ(AsksOfTheBadSector(), 0u);
    EXPECT_THAT(out_.str(), HasSubstr("bytes 512-1023 lost"));
    // Known before, not found: nothing to warn of, and the map written again still holds it.
    EXPECT_THAT(err_.str(), Not(HasSubstr("could not be read")));
    EXPECT_EQ(UnreadableIn(map), std::vector<ByteRange>{bad_});
}

TEST_F(BadSectorsTest, TheListingMarksTheFilesOnUnreadableSectors) {
    failing_ = false;  // the map alone says the sector is bad
    const std::string map = WriteMap("given.map", BadSectorMapText());

    ASSERT_EQ(List("json", {.skipMap = map}), kExitSuccess) << err_.str();
    const auto json = nlohmann::json::parse(out_.str());
    const auto& children = json["volumes"][0]["root"]["children"];
    ASSERT_EQ(children.size(), 2u) << out_.str();
    // Finds the files by name, so the check does not depend on the order of the children.
    for (const auto& file : children) {
        if (file["name"] == "BIG.BIN") {
            // The offset counts from the start of the file, not of the image: BIG.BIN lost its
            // second sector, so it is 512. Comparing parsed values ignores spacing and key order.
            EXPECT_EQ(file["bad_sectors"],
                      nlohmann::json::parse(R"([{"offset":512,"bytes":512}])"));
        } else {
            EXPECT_EQ(file["bad_sectors"], nlohmann::json::array());
        }
    }
    // With failing_ off a read of the sector would succeed unnoticed, so only this count shows
    // that the skip map was obeyed.
    EXPECT_EQ(AsksOfTheBadSector(), 0u);

    ASSERT_EQ(List("tree", {.skipMap = map}), kExitSuccess) << err_.str();
    EXPECT_THAT(out_.str(), HasSubstr("BIG.BIN (bad sectors)\n"));
    // The line break is part of the match: SMALL.TXT has to end its line without a mark.
    EXPECT_THAT(out_.str(), HasSubstr("SMALL.TXT\n"));

    ASSERT_EQ(List("bodyfile", {.skipMap = map}), kExitSuccess) << err_.str();
    EXPECT_THAT(out_.str(), Not(HasSubstr("bad")));
}

TEST_F(BadSectorsTest, AScanMapsTheBadSectorItMeets) {
    const std::string map = dir_.File("scan.map");
    ScanOptions options;
    options.path = image_;
    options.medium.mapFile = map;
    options.terminal.noProgress = true;
    // Whatever the scan makes of the small volume, it reads every sector.
    RunScan(options, out_, err_);
    EXPECT_THAT(err_.str(), HasSubstr("1 sector could not be read; mapped in " + map));
    EXPECT_EQ(UnreadableIn(map), std::vector<ByteRange>{bad_});
    // The rest of the image was read.
    std::ifstream in(map);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A "?" ends the line of a stretch that was never tried, so none may be left after a full
    // scan.
    EXPECT_THAT(text, Not(HasSubstr(" ?\n")));
}

TEST_F(BadSectorsTest, AMapThatCannotBeUsedEndsTheCommandBeforeItReads) {
    // Each case has one unusable path. A skip map that cannot be opened or parsed is a usage
    // error, while a map that cannot be created is a device error.
    const struct {
        const char* name;
        BadSectorOptions medium;
        int status;
        const char* message;
    } cases[] = {
        {"MissingSkipMap",
         {.skipMap = dir_.File("none.map")},
         kExitUsage,
         "cannot open the skip map"},
        {"NoMap",
         {.skipMap = WriteMap("text.map", "not a map at all\n")},
         kExitUsage,
         "line 1: not a status line"},
        {"MapInAMissingFolder",
         {.mapFile = dir_.File("no/such/folder.map")},
         kExitDeviceError,
         "cannot create the map"},
    };
    for (const auto& c : cases) {
        InfoOptions options;
        options.path = image_;
        options.medium = c.medium;
        out_.str("");
        err_.str("");
        EXPECT_EQ(RunInfo(options, out_, err_), c.status) << c.name;
        EXPECT_THAT(err_.str(), HasSubstr(c.message)) << c.name;
        EXPECT_EQ(out_.str(), "") << c.name;
        // The hook adds an entry whenever an image is wrapped, so an empty list means that the
        // command gave up before it got that far.
        EXPECT_TRUE(media_.empty()) << c.name;
    }
}

}  // namespace
}  // namespace fatsift

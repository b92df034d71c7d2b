// Orvex.so as the library finds it in the module directory of the build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser_collections.h"
#include "filetype/analyser_set.h"
#include "filetype/file_filter.h"
#include "filetype/file_type_catalogue.h"
#include "header_builder.h"
#include "platform/test_env.h"
#include "revision/cluster_probes.h"
#include "support/memory_device.h"
#include "type_codes.h"

namespace fatsift {
namespace {

using namespace std::string_view_literals;
using namespace analysers;

// Loads the analyser plug-in through the library and checks what arrives: the loaded set must have
// the sizes and keys of the collections the test reads directly, and the cluster probe must accept
// or reject headers placed on a memory device. The fixture points FATSIFT_HOME at the module
// directory and resets the file filter before and after each test, so that no filter state carries
// over. A table outside the fixture ties the type code constants to their catalogue names.
class Plugin : public ::testing::Test {
protected:
    void SetUp() override { ResetFileFilterForTesting(); }
    void TearDown() override { ResetFileFilterForTesting(); }

private:
    // As a member this is constructed before SetUp and destroyed after TearDown, so it spans both
    // resets as well as the test body.
    testing::ScopedEnv home_{"FATSIFT_HOME", FATSIFT_MODULE_DIR};
};

TEST_F(Plugin, HandsOutItsCollections) {
    AnalyserSet set;
    ASSERT_TRUE(LoadAnalysers(set));
    const AnalyserCollections& own = Collections();
    EXPECT_EQ(set.list.size(), own.list.size());
    EXPECT_EQ(set.map.size(), own.map.size());
    EXPECT_EQ(set.multimap.size(), own.multimap.size());
    // With equal sizes, finding each own key proves that the key sets match; the analyser pointers
    // are not compared.
    for (const auto& [key, analyser] : own.map) {
        EXPECT_TRUE(set.map.contains(key)) << std::hex << key;
    }
    // Keys may repeat here, so the number of entries under each key has to agree too.
    for (const auto& [key, analyser] : own.multimap) {
        EXPECT_EQ(set.multimap.count(key), own.multimap.count(key)) << std::hex << key;
    }
}

TEST_F(Plugin, ConfirmsFilesWhoseContentAgreesWithTheirExtension) {
    // Clusters of one sector from sector 2 on a 64-sector device: cluster c at sector c.
    testing::MemoryDevice device(std::vector<u8>(64 * 512, 0));
    const auto put = [&](u64 sector, const testing::Header& header) {
        const std::vector<u8>& bytes = header.bytes();
        std::copy(bytes.begin(), bytes.end(), device.Sector(sector).begin());
    };
    // The sv suffix keeps the zero bytes of the chunk length; as a C string the text would end
    // right after the signature.
    put(10, testing::Header()
                .At(0, "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"sv)
                .Be32(16, 8)
                .Be32(20, 8)
                .Byte(24, 8));
    put(11, testing::Header().At(0, "%PDF-1.4\n"));
    // The box size 0x18 is 24 bytes, which ends just after the two four-byte brands written at
    // offset 16.
    put(12, testing::Header().Be32(0, 0x18).At(4, "ftypM4A ").At(16, "M4A isom"));
    put(13, testing::Header().Be32(0, 0x18).At(4, "ftypisom").At(16, "isommp41"));
    ProbeContext context;
    SetProbeDevice(context, &device, 1, 2);

    struct Case {
        u32 cluster;
        const char* extension;
        bool confirmed;
    };
    // Cluster 14 is never written, so its zeros must not confirm a PNG.
    const Case cases[] = {
        {10, "PNG", true},  {10, "JPG", false}, {11, "pdf", true},
        {11, "AI", true},   {11, "DOC", false}, {12, "M4A", true},
        {12, "MP3", false}, {13, "TXT", true},  // any file may hold MP4 media
        {14, "PNG", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cluster) + " " + c.extension);
        context.currentExtension = c.extension;
        EXPECT_EQ(ContentConfirmsFile(context, c.cluster), c.confirmed);
    }
}

TEST(AnalyserTypeCodes, NameTheCatalogueTypes) {
    struct Case {
        u32 code;
        const char* name;
    };
    const Case cases[] = {
        {kCode3gp, "3GP"},   {kCodeAvi, "AVI"},   {kCodeBmp, "BMP"},   {kCodeDll, "DLL"},
        {kCodeExe, "EXE"},   {kCodeGif, "GIF"},   {kCodeGz, "GZ"},     {kCodeJpg, "JPG"},
        {kCodeMov, "MOV"},   {kCodeMp3, "MP3"},   {kCodeMp4, "MP4"},   {kCodeM4a, "M4A"},
        {kCodeM4v, "M4V"},   {kCodeOle, "OLE"},   {kCodePdf, "PDF"},   {kCodePng, "PNG"},
        {kCodePsd, "PSD"},   {kCodeRar, "RAR"},   {kCodeRiff, "RIFF"}, {kCodeRtf, "RTF"},
        {kCodeTif, "TIF"},   {kCodeWav, "WAV"},   {kCodeZip, "ZIP"},   {kCodeDocx, "DOCX"},
        {kCodeXlsx, "XLSX"}, {kCodePptx, "PPTX"}, {kCodeOgg, "OGG"},   {kCodeFlv, "FLV"},
        {kCodeMkv, "MKV"},   {kCodeEpub, "EPUB"}, {kCodeHeic, "HEIC"}, {kCodeHeif, "HEIF"},
        {kCodeWebp, "WEBP"}, {kCodeWebm, "WEBM"}, {kCodeOdp, "ODP"},   {kCodeOds, "ODS"},
        {kCodeOdt, "ODT"},   {kCode7z, "7Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileTypeName(c.code), c.name) << c.code;
    }
}

}  // namespace
}  // namespace fatsift

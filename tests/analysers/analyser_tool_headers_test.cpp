// The plug-in's analysers on the first sector of files that real tools write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analyser_collections.h"
#include "header_builder.h"
#include "support/temp_dir.h"
#include "type_codes.h"

namespace fatsift {
namespace {

using namespace analysers;
using testing::ReadFileBytes;
using testing::TempDir;

// Creates files with Python programs and command-line tools, then checks what the analyser
// collections make of their first sector. Each file is written into the fixture's temporary
// directory, read back by FileHead and passed to Identify, which cuts it to one sector and yields
// a type code, or 0 when no analyser recognises it. One test instead compares the size taken from
// the header with the size on disk. Plain text, xz and bzip2 output and a FAT boot sector must all
// give 0.
std::vector<u8> FileHead(const std::string& path) {
    const std::string bytes = ReadFileBytes(path);
    return std::vector<u8>(bytes.begin(), bytes.end());
}

// Python programs that write the file named by their first argument.
constexpr const char* kZipOf = R"(
import sys, zipfile
entries = sys.argv[2:]
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name in entries:
        if name == 'mimetype':
            continue
        z.writestr(name, '<?xml version="1.0"?><x>' + 'content ' * 40 + '</x>')
)";

// The mimetype entry comes first and is stored, not deflated, so its text stands readable near the
// file start: 30 bytes of local header plus the 8-byte name put it at offset 38.
constexpr const char* kPackageOf = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo('mimetype'), sys.argv[2], compress_type=zipfile.ZIP_STORED)
    z.writestr('META-INF/container.xml', '<container/>')
)";

// The raw string leaves escapes such as \0 for Python to interpret; a real zero byte would end the
// program text early. Each row is a filter byte and 16 RGB pixels, 49 bytes, and each chunk's CRC
// covers its kind and data but not its length.
constexpr const char* kPng = R"(
import sys, struct, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
rows = b''.join(b'\0' + bytes([x * 16 % 256, 0, 255]) * 16 for x in range(16))
with open(sys.argv[1], 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 16, 16, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
)";

// Writes 4000 two-byte samples, 8000 bytes of data, which makes 2000 stereo frames.
constexpr const char* kWav = R"(
import sys, wave
with wave.open(sys.argv[1], 'wb') as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(22050)
    w.writeframes(b'\0\1' * 4000)
)";

// A 13 x 7 bitmap of 24-bit pixels, rows padded to four bytes.
constexpr const char* kBmp = R"(
import sys, struct
width, height = 13, 7
row = b'\x10\x20\xf0' * width + b'\0' * ((4 - width * 3 % 4) % 4)
pixels = row * height
info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
head = struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
with open(sys.argv[1], 'wb') as f:
    f.write(head + info + pixels)
)";

// Files of one test share a directory, so each needs its own name there.
class ToolHeaders : public ::testing::Test {
protected:
    // Runs a Python program with the output path and `arguments`; the file's first bytes.
    std::vector<u8> Python(const char* program, const std::string& name,
                           std::vector<std::string> arguments = {}) {
        const std::string path = dir_.File(name);
        // After -c, Python puts the remaining arguments in sys.argv from index 1, so the path is
        // sys.argv[1] and `arguments` start at sys.argv[2].
        std::vector<std::string> argv{"python3", "-c", program, path};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const testing::CommandResult result = testing::RunCommand(argv);
        // A fatal assertion cannot be used in a function that returns a value, so a failed run is
        // recorded and execution goes on to read the file.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return FileHead(path);
    }

    std::string Sample(const std::string& name) {
        const std::string path = dir_.File(name);
        std::string text;
        for (int i = 0; i < 200; ++i) {
            text += "line " + std::to_string(i) + " of a sample text file\n";
        }
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before a tool is given the path.
        std::ofstream(path) << text;
        return path;
    }

    static u32 Identify(const std::vector<u8>& head) {
        return testing::Identify(Collections(), head);
    }

    TempDir dir_;
};

TEST_F(ToolHeaders, PythonWrittenFiles) {
    FATSIFT_REQUIRE_TOOL("python3");
    struct Case {
        const char* name;
        std::vector<u8> head;
        u32 code;
    };
    // The initialiser runs all the programs before the first check. The Office cases differ from
    // the plain package in one entry, such as word/document.xml; without it the answer stays ZIP.
    // Deflating the repetitive 348-byte entry bodies keeps these later names close to the file
    // start.
    const Case cases[] = {
        {"zip", Python(kZipOf, "a.zip", {"notes.txt", "more.txt"}), kCodeZip},
        {"docx",
         Python(kZipOf, "a.docx", {"[Content_Types].xml", "_rels/.rels", "word/document.xml"}),
         kCodeDocx},
        {"xlsx", Python(kZipOf, "a.xlsx", {"[Content_Types].xml", "xl/workbook.xml"}), kCodeXlsx},
        {"pptx", Python(kZipOf, "a.pptx", {"[Content_Types].xml", "ppt/presentation.xml"}),
         kCodePptx},
        {"package parts only", Python(kZipOf, "b.zip", {"[Content_Types].xml", "_rels/.rels"}),
         kCodeZip},
        {"odt", Python(kPackageOf, "a.odt", {"application/vnd.oasis.opendocument.text"}), kCodeOdt},
        {"ods", Python(kPackageOf, "a.ods", {"application/vnd.oasis.opendocument.spreadsheet"}),
         kCodeOds},
        {"epub", Python(kPackageOf, "a.epub", {"application/epub+zip"}), kCodeEpub},
        {"other mimetype", Python(kPackageOf, "c.zip", {"application/x-other"}), kCodeZip},
        {"png", Python(kPng, "a.png"), kCodePng},
        {"wav", Python(kWav, "a.wav"), kCodeWav},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Identify(c.head), c.code);
    }
}

// The expected sizes can be worked out by hand: the WAV is 44 header bytes plus 8000, so 8044; the
// BMP has 7 rows of 39 bytes padded to 40, and 54 + 280 gives 334.
TEST_F(ToolHeaders, StatedSizesAreTheFileSizes) {
    FATSIFT_REQUIRE_TOOL("python3");
    std::vector<std::string> files;
    Python(kWav, "sized.wav");
    files.push_back(dir_.File("sized.wav"));
    Python(kBmp, "sized.bmp");
    files.push_back(dir_.File("sized.bmp"));
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::vector<u8> sector = testing::SectorOf(FileHead(file));
        // Stays 0 if no analyser recognises the sector, which then fails the comparison below.
        u64 stated = 0;
        // All analysers are asked, without the key lookup of Identify; if several recognise the
        // sector, the last one's value counts.
        for (IContentAnalyser* analyser : testing::AllAnalysers(Collections())) {
            CRawFileInfo info;
            if (analyser->Analyse(sector.data(), &info) != 0) {
                stated = info.value1;
            }
        }
        EXPECT_EQ(stated, std::filesystem::file_size(file));
    }
}

TEST_F(ToolHeaders, CompressorsAndArchivers) {
    FATSIFT_REQUIRE_TOOL("gzip");
    const std::string text = Sample("sample.txt");
    // The -k option keeps the input, which the later tools and the final check still read.
    FATSIFT_RUN_TOOL("gzip", "-k", "-9", text);
    EXPECT_EQ(Identify(FileHead(text + ".gz")), kCodeGz);

    // Compressors whose formats no analyser claims.
    if (testing::ToolAvailable("xz")) {
        FATSIFT_RUN_TOOL("xz", "-k", text);
        EXPECT_EQ(Identify(FileHead(text + ".xz")), 0u);
    }
    if (testing::ToolAvailable("bzip2")) {
        FATSIFT_RUN_TOOL("bzip2", "-k", text);
        EXPECT_EQ(Identify(FileHead(text + ".bz2")), 0u);
    }
    if (testing::ToolAvailable("zip")) {
        // Info-ZIP writes extra fields after each name.
        FATSIFT_RUN_TOOL("zip", "-q", "-j", dir_.File("tool.zip"), text);
        EXPECT_EQ(Identify(FileHead(dir_.File("tool.zip"))), kCodeZip);
    }
    // The uncompressed text is the counterpart to the cases above: the same content without a
    // container has no type.
    EXPECT_EQ(Identify(FileHead(text)), 0u);
}

TEST_F(ToolHeaders, FatBootSectorIsNoFile) {
    // With -C the tool creates the image itself; 40000 counts blocks of 1024 bytes, about 41 MB.
    FATSIFT_RUN_TOOL("mkfs.fat", "-C", "-F", "32", dir_.File("fat.img"), "40000");
    EXPECT_EQ(Identify(FileHead(dir_.File("fat.img"))), 0u);
}

}  // namespace
}  // namespace fatsift

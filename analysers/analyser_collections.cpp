#include "analyser_collections.h"

#include "archive_recognisers.h"
#include "document_recognisers.h"
#include "fatsift/raw_file_info.h"
#include "image_recognisers.h"
#include "media_recognisers.h"

namespace fatsift::analysers {

u32 RecogniserAnalyser::Analyse(const u8* sector, CRawFileInfo* info) {
    if (sector == nullptr || info == nullptr) {
        return 0;
    }
    const u32 code = recognise_(sector);
    if (code == 0) {
        return 0;
    }
    info->typeCode = code;
    if (sizeOf_ != nullptr) {
        info->value1 = sizeOf_(sector);
    }
    return 1;
}

namespace {

AnalyserCollections Build() {
    // Analysers live as long as the process; the collections only point at them.
    static RecogniserAnalyser jfif(RecogniseJfif), exif(RecogniseExif), jpeg(RecogniseJpeg),
        png(RecognisePng), gif(RecogniseGif), bmp(RecogniseBmp, BmpFileSize), tiff(RecogniseTiff),
        psd(RecognisePsd), zip(RecogniseZip), rar(RecogniseRar),
        sevenZip(RecogniseSevenZip, SevenZipArchiveSize), gzip(RecogniseGzip),
        compoundFile(RecogniseCompoundFile), pdf(RecognisePdf), rtf(RecogniseRtf),
        executable(RecogniseExecutable), id3(RecogniseId3), isoMedia(RecogniseIsoMedia),
        riff(RecogniseRiff, RiffFileSize), ebml(RecogniseEbml), ogg(RecogniseOgg),
        flv(RecogniseFlv);

    AnalyserCollections collections;
    collections.map = {
        {Key4("\xFF\xD8\xFF\xE0"), &jfif},
        {Key4("\xFF\xD8\xFF\xE1"), &exif},
        {Key4("\x89PNG"), &png},
        {Key4("GIF8"), &gif},
        {Key4("II*\0"), &tiff},
        {Key4("MM\0*"), &tiff},
        {Key4("8BPS"), &psd},
        {Key4("PK\x03\x04"), &zip},
        {Key4("Rar!"), &rar},
        {Key4("7z\xBC\xAF"), &sevenZip},
        {Key4("\xD0\xCF\x11\xE0"), &compoundFile},
        {Key4("%PDF"), &pdf},
        {Key4("{\\rt"), &rtf},
        {Key4("RIFF"), &riff},
        {Key4("\x1A\x45\xDF\xA3"), &ebml},
        {Key4("OggS"), &ogg},
        {Key4("FLV\x01"), &flv},
    };
    collections.multimap = {
        {Key2("\xFF\xD8"), &jpeg},  // JPEG files that open with other segments
        {Key2("BM"), &bmp},        {Key2("\x1F\x8B"), &gzip},
        {Key2("ID"), &id3},        {Key2("MZ"), &executable},
    };
    // The first four bytes of an ISO media file are its first box's size, at most 4096 and
    // big-endian: its first two bytes are zero, and the box's name follows.
    collections.list = {&isoMedia};
    collections.leads = {{.analyser = &isoMedia,
                          .firstTwo = 0,
                          .anchorOffset = 4,
                          .anchorMask = 0xFFFFFFFF,
                          .anchor = Key4("ftyp")}};
    return collections;
}

}  // namespace

AnalyserCollections& Collections() {
    static AnalyserCollections collections = Build();
    return collections;
}

}  // namespace fatsift::analysers

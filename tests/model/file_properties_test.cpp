/*
 * Checks CFATFileProperties with the help of an in-memory archive that keeps the saved bytes. Run
 * lists go in as heap objects, are held in a compact byte form and come back out as fresh lists,
 * so several tests follow who owns a list after each call. Others save a filled object, compare
 * the bytes with a written-out record and load them into a second object. The rest cover names at
 * their length limits, copying, the positions of the virtual functions, reference counting and a
 * reader running beside a writer.
 */
#include "fatsift/file_properties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/memory_archive.h"
#include "support/slot_index.h"

namespace fatsift {
namespace {

using testing::MemoryArchive;
using testing::SlotIndex;
using Bytes = std::vector<u8>;
using Runs = std::vector<DataRun>;

// A FAT list that reports its destruction.
class WatchedList : public CFATDataRunList {
public:
    // The flag is written from the destructor, so the bool pointed to must outlive the list, also
    // when the object under test is what deletes it.
    explicit WatchedList(bool* destroyed) : destroyed_(destroyed) {}
    ~WatchedList() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

// The result is a bare heap pointer that its receiver must free. AttachRunList deletes the list it
// is given, while StoreRuns leaves it with the caller.
IDataRunList* ListOf(const Runs& runs) {
    auto* list = new CFATDataRunList;
    for (const DataRun& run : runs) {
        list->AddRun(run);
    }
    return list;
}

// CreateRunList returns null when no runs are held; that becomes an empty vector here, so tests
// that must see the null call CreateRunList themselves.
Runs RunsOf(const CFATFileProperties& properties) {
    std::unique_ptr<IDataRunList> list(properties.CreateRunList());
    return list != nullptr ? list->Runs() : Runs{};
}

// EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
// function that returns one. After a failed save the caller still gets whatever bytes were
// written.
Bytes SavedBytes(const IFileProperties& properties) {
    MemoryArchive archive;
    EXPECT_EQ(properties.Save(&archive), 1u);
    return archive.bytes;
}

// A properties object with every persisted field set to a distinct value.
void FillAll(CFATFileProperties& p) {
    p.SetName("LETTER.DOC");
    // The eight bytes differ, so the record test sees their order. A field made of one repeated
    // byte, such as the times below, shows only where it lies.
    p.SetSize(0x0102030405060708);
    p.SetAttributes(0x0821);
    p.SetCreationTime(0x1111111111111111);
    p.SetLastWriteTime(0x2222222222222222);
    p.SetLastAccessTime(0x3333333333333333);
    p.SetStateFlags(kStateDeleted);
    p.SetFirstCluster(0x44444444);
    p.SetParentCluster(0x55555555);
    p.AttachRunList(ListOf({{2, 3}, {100, 1}}));
    p.SetShortName("LETTER~1.DOC");         // not persisted
    p.SetChainDamage(ChainDamage::kLoops);  // not persisted
    p.SetClusterUse({5, 3});                // not persisted
}

// A caller compiled against the interface reaches a virtual function by its index in the table.
// Inserting, removing or moving a declaration shifts the ones after it and would send such a
// caller to the wrong function.
TEST(FileProperties, SlotsKeepTheirPositions) {
    using P = IFileProperties;
    struct Case {
        const char* name;
        std::size_t actual;
        std::size_t expected;
    } cases[] = {
        {"GetNameLength", SlotIndex(&P::GetNameLength), 0},
        {"SetName", SlotIndex(&P::SetName), 1},
        {"GetName", SlotIndex(&P::GetName), 2},
        {"GetSize", SlotIndex(&P::GetSize), 3},
        {"Query4", SlotIndex(&P::Query4), 4},
        {"SetFirstCluster", SlotIndex(&P::SetFirstCluster), 5},
        {"GetFirstCluster", SlotIndex(&P::GetFirstCluster), 6},
        {"GetAttributes", SlotIndex(&P::GetAttributes), 7},
        {"SetAttributes", SlotIndex(&P::SetAttributes), 8},
        {"GetExtraText", SlotIndex(&P::GetExtraText), 9},
        {"GetCreationTime", SlotIndex(&P::GetCreationTime), 10},
        {"GetLastWriteTime", SlotIndex(&P::GetLastWriteTime), 11},
        {"GetLastAccessTime", SlotIndex(&P::GetLastAccessTime), 12},
        {"GetStateFlags", SlotIndex(&P::GetStateFlags), 13},
        {"SetStateFlags", SlotIndex(&P::SetStateFlags), 14},
        {"CreateRunList", SlotIndex(&P::CreateRunList), 15},
        {"Query16", SlotIndex(&P::Query16), 16},
        {"Query17", SlotIndex(&P::Query17), 17},
        {"Query18", SlotIndex(&P::Query18), 18},
        {"Save", SlotIndex(&P::Save), 19},
        {"Query20", SlotIndex(&P::Query20), 20},
        {"Load", SlotIndex(&P::Load), 21},
        {"Query22", SlotIndex(&P::Query22), 22},
        {"Query23", SlotIndex(&P::Query23), 23},
        {"Query24", SlotIndex(&P::Query24), 24},
        {"ReplaceRunList", SlotIndex(&P::ReplaceRunList), 25},
        {"Query26", SlotIndex(&P::Query26), 26},
        {"Query27", SlotIndex(&P::Query27), 27},
        {"Query28", SlotIndex(&P::Query28), 28},
        {"Query29", SlotIndex(&P::Query29), 29},
        {"CreateEmpty", SlotIndex(&P::CreateEmpty), 30},
        {"Query31", SlotIndex(&P::Query31), 31},
        {"Query32", SlotIndex(&P::Query32), 32},
    };
    for (const Case& c : cases) {
        // The name is added to the message because two differing numbers alone would not say which
        // function has moved.
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

TEST(FileProperties, DefaultsAndFixedAnswers) {
    CFATFileProperties p;
    const IFileProperties& slots = p;
    // A new object has no name at all, which is a null pointer and not an empty text.
    EXPECT_EQ(slots.GetName(), nullptr);
    EXPECT_EQ(slots.GetNameLength(), 0);
    EXPECT_EQ(slots.GetFirstCluster(), 0u);
    EXPECT_EQ(p.GetParentCluster(), 0u);
    EXPECT_EQ(slots.CreateRunList(), nullptr);
    EXPECT_EQ(slots.GetExtraText(), "");
    EXPECT_EQ(slots.Query4(), 0u);
    EXPECT_EQ(slots.Query16(), 255u);
    EXPECT_EQ(slots.Query17(), 0u);
    EXPECT_EQ(p.Query18(12345), 1u);
    EXPECT_EQ(slots.Query20(), 1u);
    EXPECT_EQ(slots.Query24(), 0u);
    EXPECT_FALSE(slots.Query26());
    EXPECT_FALSE(slots.Query27());
    EXPECT_FALSE(slots.Query28());
    EXPECT_EQ(slots.Query29(), ~u64{0});
    EXPECT_EQ(slots.Query31(), ~u64{0});
    EXPECT_EQ(p.ReferenceCount(), 1u);

    std::unique_ptr<IFileProperties> fresh(slots.CreateEmpty(77));
    // The cast yields null for a null result as well as for an object of another class, so one
    // check covers both before fresh is used.
    ASSERT_NE(dynamic_cast<CFATFileProperties*>(fresh.get()), nullptr);
    EXPECT_EQ(fresh->GetName(), nullptr);
}

TEST(FileProperties, NamesAreCopiedAndCutAtCharacterBoundaries) {
    CFATFileProperties p;
    const std::string name300(300, 'n');
    p.SetName(name300.c_str());
    EXPECT_EQ(p.GetNameLength(), 300);
    // A comparison with a std::string compares the text. The next line compares two char pointers,
    // hence addresses, and so proves that the object keeps its own copy.
    EXPECT_EQ(p.GetName(), name300);
    EXPECT_NE(p.GetName(), name300.c_str());

    // The argument points into the object's own storage, so the setter must not free or overwrite
    // the old text before it has taken the new one.
    p.SetName(p.GetName());  // its own name
    EXPECT_EQ(p.GetName(), name300);

    // 65534 ASCII bytes and then a 3-byte character would end at 65537: the character goes.
    const std::string longName = std::string(65534, 'a') + "\xE2\x82\xAC" + "tail";
    // A plain cut at 65535 bytes would keep the first byte, E2, of the three-byte character and
    // leave broken UTF-8. The cut therefore moves back to 65534, and "tail" is lost with the
    // character.
    p.SetName(longName.c_str());
    EXPECT_EQ(p.GetNameLength(), 65534);
    EXPECT_EQ(std::strlen(p.GetName()), 65534u);

    // The record stores the name length in two bytes, so 65535 is the longest name it can
    // describe; a name of just that length stays whole.
    const std::string exact(65535, 'b');
    p.SetName(exact.c_str());
    EXPECT_EQ(p.GetNameLength(), 65535);

    // Null takes the name away again, back to the state of a new object.
    p.SetName(nullptr);
    EXPECT_EQ(p.GetName(), nullptr);
    EXPECT_EQ(p.GetNameLength(), 0);
}

// Short names are held in place and longer ones apart: every change between the two keeps
// the text whole, also when the new name is the object's own.
TEST(FileProperties, NamesOnBothSidesOfTheInPlaceLimitSurviveEveryChange) {
    // One of the inline bytes is needed for the closing NUL, so this is the longest text that fits
    // in place.
    const std::size_t inPlace = StoredName::kInlineBytes - 1;
    // The order matters: the longest in-place name is followed by one a byte longer, and the
    // 300-byte name by an in-place one, so the storage changes in both directions. Different
    // letters make leftover text from an earlier name visible.
    const std::string names[] = {
        "",           std::string(inPlace, 'a'), std::string(inPlace + 1, 'b'),
        "LETTER.DOC", std::string(300, 'c'),     std::string(inPlace, 'd'),
        "x",
    };
    CFATFileProperties p;
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        p.SetName(name.c_str());
        ASSERT_NE(p.GetName(), nullptr);
        EXPECT_EQ(p.GetName(), name);
        EXPECT_EQ(p.GetNameLength(), name.size());
        // Assigning the object's own name is tried at each length, since the text to be read lies
        // inside the object in one case and in separate storage in the other.
        p.SetName(p.GetName());
        EXPECT_EQ(p.GetName(), name);
        EXPECT_EQ(p.GetNameLength(), name.size());
    }
}

TEST(FileProperties, NameGivenWithItsLengthEndsAtANul) {
    CFATFileProperties p;
    // The length is passed explicitly because a view built from the literal alone would already
    // stop at the NUL. Here the setter gets all ten bytes and must itself stop after six.
    p.SetName(std::string_view("REPORT\0TXT", 10));
    EXPECT_STREQ(p.GetName(), "REPORT");
    EXPECT_EQ(p.GetNameLength(), 6);

    // A default view has a null data pointer, yet it must not be treated like SetName(nullptr).
    p.SetName(std::string_view());  // an empty text, not an absent name
    ASSERT_NE(p.GetName(), nullptr);
    EXPECT_STREQ(p.GetName(), "");
}

TEST(FileProperties, DefaultRecordIs49BytesWithoutRuns) {
    CFATFileProperties p;
    const Bytes bytes = SavedBytes(p);
    ASSERT_EQ(bytes.size(), 49u);
    // The 49 bytes are 2 for the name length, 8 for the size, 2 for attributes, 24 for three
    // times, 1 for the state, 4 each for the two clusters and 4 for the runs flag. With that flag
    // at 0, the byte count, pairs and resident field are left out.
    EXPECT_EQ(bytes, Bytes(49, 0));
}

TEST(FileProperties, RecordFieldByField) {
    CFATFileProperties p;
    FillAll(p);
    // Numbers are little-endian. In the pairs, 0x11 announces one length byte and one start byte:
    // 03 02 is three clusters from 2. The next start is stored as the distance from the previous
    // one, 100 - 2 = 98 = 0x62, and a zero byte ends the list, giving the count of 7.
    const Bytes expected = {
        10,   0,    'L',  'E',  'T',  'T',  'E',  'R',  '.', 'D', 'O', 'C',  // name
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,                      // size
        0x21, 0x08,                                                          // attributes
        0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,                      // creation
        0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,                      // last write
        0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33,                      // last access
        0x01,                                                                // state
        0x44, 0x44, 0x44, 0x44,                                              // first
        0x55, 0x55, 0x55, 0x55,                                              // parent
        0x01, 0x00, 0x00, 0x00,                                              // runs flag
        0x07, 0x00, 0x00, 0x00,                                              // byte count
        0x11, 0x03, 0x02, 0x11, 0x01, 0x62, 0x00,                            // pairs
        0x00, 0x00,                                                          // resident
    };
    EXPECT_EQ(SavedBytes(p), expected);
}

TEST(FileProperties, SaveThenLoadRestoresEveryPersistedField) {
    CFATFileProperties source;
    FillAll(source);
    // Source and target get different values, so a Load that touched this field would show up
    // below.
    source.SetDeletedEntry(1);
    MemoryArchive archive;
    source.Save(&archive);

    CFATFileProperties loaded;
    loaded.SetDeletedEntry(0);
    ASSERT_EQ(loaded.Load(&archive), 1u);
    // Load must consume exactly what Save wrote, or the next item read from the same archive would
    // start at the wrong byte.
    EXPECT_TRUE(archive.AtEnd());
    // Saving both objects again compares the persisted fields in one step, without listing them.
    EXPECT_EQ(SavedBytes(loaded), SavedBytes(source));
    EXPECT_STREQ(loaded.GetName(), "LETTER.DOC");
    EXPECT_EQ(loaded.GetParentCluster(), 0x55555555u);
    EXPECT_EQ(RunsOf(loaded), (Runs{{2, 3}, {100, 1}}));
    EXPECT_EQ(loaded.GetDeletedEntry(), 0);  // not part of the record
    EXPECT_EQ(loaded.GetShortName(), "");    // nor is this

    // A record without runs drops the runs held before.
    MemoryArchive plain;
    CFATFileProperties().Save(&plain);
    ASSERT_EQ(loaded.Load(&plain), 1u);
    EXPECT_FALSE(loaded.HasRuns());
    // A missing name and an empty one are both saved as length 0, so a null name comes back from
    // the record as an empty text.
    EXPECT_STREQ(loaded.GetName(), "");
}

// Short compact forms are kept in the object, longer ones apart from it; either way the runs
// come back as stored, through the record as well.
TEST(FileProperties, RunsOfEveryLengthSurviveStorageAndTheRecord) {
    Runs many;
    for (i64 i = 0; i < 1000; ++i) {
        // Starts are 10 apart and lengths run from 1 to 7, so no two runs touch and the list
        // cannot be shortened by joining neighbours.
        many.push_back({i * 10, 1 + static_cast<u64>(i % 7)});
    }
    // The two middle cases sit on either side of the in-place limit. The starts 2, 300 and 600 are
    // stored as 2, 298 and 300, which takes 3 + 4 + 4 bytes plus the end byte, 12 in all. Four
    // runs with one-byte distances take 4 * 3 + 1 = 13.
    struct Case {
        const char* name;
        Runs runs;
    } const cases[] = {
        {"one run", {{2, 3}}},
        {"a 12-byte form", {{2, 3}, {300, 1}, {600, 1}}},
        {"a 13-byte form", {{2, 3}, {10, 1}, {20, 1}, {30, 1}}},
        {"a thousand runs", many},
    };
    for (const Case& c : cases) {
        CFATFileProperties stored;
        std::unique_ptr<IDataRunList> list(ListOf(c.runs));
        // StoreRuns reads the list and leaves it with the caller, which is why the unique_ptr
        // keeps it.
        stored.StoreRuns(*list);
        EXPECT_EQ(RunsOf(stored), c.runs) << c.name;

        MemoryArchive archive;
        stored.Save(&archive);
        CFATFileProperties loaded;
        // The target already holds other runs, so Load has to replace them and not merely fill an
        // empty object.
        loaded.AttachRunList(ListOf({{7, 7}}));
        ASSERT_EQ(loaded.Load(&archive), 1u) << c.name;
        EXPECT_EQ(RunsOf(loaded), c.runs) << c.name;
        EXPECT_EQ(SavedBytes(loaded), SavedBytes(stored)) << c.name;
    }
}

TEST(FileProperties, CutRecordLeavesTheObjectAsItWas) {
    CFATFileProperties source;
    FillAll(source);
    const Bytes full = SavedBytes(source);
    // The full record has 72 bytes, and each shorter prefix is tried. At a cut of 20, for example,
    // the name and size are complete, but neither may reach the target, since the rest is missing.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        MemoryArchive archive(Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
        CFATFileProperties target;
        target.SetName("before");
        target.AttachRunList(ListOf({{9, 9}}));
        EXPECT_EQ(target.Load(&archive), 0u) << cut;
        EXPECT_STREQ(target.GetName(), "before") << cut;
        // The size was not set on the target, so anything but 0 here would come from the half-read
        // record.
        EXPECT_EQ(target.GetSize(), 0u) << cut;
        EXPECT_EQ(RunsOf(target), (Runs{{9, 9}})) << cut;
    }
    CFATFileProperties target;
    EXPECT_EQ(target.Load(nullptr), 0u);
    EXPECT_EQ(target.Save(nullptr), 0u);
}

TEST(FileProperties, HostileRunByteCountIsNotAllocated) {
    Bytes record(49, 0);
    // In a record with an empty name the four-byte runs flag fills offsets 45 to 48; setting its
    // low byte makes Load expect a byte count and pairs next.
    record[45] = 1;                                                     // runs present
    record.insert(record.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x01});  // 4 GiB, then 2 bytes
    MemoryArchive archive(record);
    CFATFileProperties p;
    EXPECT_EQ(p.Load(&archive), 0u);
    // The stored count must not decide how much is requested at once. Reading in pieces of at most
    // 64 KiB lets Load notice the missing data after the first piece.
    EXPECT_LE(archive.largestRead, 64u * 1024u);
    EXPECT_FALSE(p.HasRuns());
}

TEST(FileProperties, AttachRunListTakesTheListOverInEveryCase) {
    CFATFileProperties p;
    bool destroyed = false;
    auto* list = new WatchedList(&destroyed);
    list->AddRun({2, 3});
    list->AddRun({100, 1});
    // The object keeps the compact form and deletes the list during this call, so the local
    // pointer must not be used afterwards.
    p.AttachRunList(list);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(RunsOf(p), (Runs{{2, 3}, {100, 1}}));

    // Null means that there is nothing to attach and leaves the held runs alone, unlike the empty
    // list below, which clears them.
    p.AttachRunList(nullptr);
    EXPECT_EQ(RunsOf(p), (Runs{{2, 3}, {100, 1}}));

    // The first list has already set the flag, so it is cleared before it can report on the
    // second.
    destroyed = false;
    p.AttachRunList(new WatchedList(&destroyed));  // empty: the runs go
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(p.HasRuns());
    EXPECT_EQ(p.CreateRunList(), nullptr);
}

TEST(FileProperties, CreateRunListHandsOutAFreshNonResidentList) {
    CFATFileProperties p;
    p.AttachRunList(ListOf({{5, 2}}));
    std::unique_ptr<IDataRunList> first(p.CreateRunList());
    std::unique_ptr<IDataRunList> second(p.CreateRunList());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->GetListKind(), 2u);
    first->AddRun({50, 1});  // changing a copy leaves the stored runs alone
    EXPECT_EQ(RunsOf(p), (Runs{{5, 2}}));

    // A resident list must come back with its own kind and its resident value, so both have to be
    // stored along with the runs.
    auto* resident = new CResidentNTFSDataRunList;
    resident->PutRun({4, 1});
    resident->SetResidentValue(6);
    p.AttachRunList(resident);
    std::unique_ptr<IDataRunList> decoded(p.CreateRunList());
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->GetListKind(), 1u);
    EXPECT_EQ(decoded->GetResidentValue(), 6u);
    EXPECT_EQ(decoded->Runs(), (Runs{{4, 1}}));
}

TEST(FileProperties, ReplaceRunListOnlyReplacesHeldRuns) {
    CFATFileProperties empty;
    bool destroyed = false;
    auto* list = new WatchedList(&destroyed);
    list->AddRun({1, 1});
    // Without held runs the call does nothing and does not take ownership. A caller has to know
    // whether runs are held, or it will leak the list or delete it twice.
    empty.ReplaceRunList(list);
    EXPECT_FALSE(empty.HasRuns());
    EXPECT_FALSE(destroyed);  // not taken: still the caller's
    delete list;

    CFATFileProperties held;
    held.AttachRunList(ListOf({{1, 1}}));
    // Here runs are held, so the object takes the new list over and the caller must not delete it.
    held.ReplaceRunList(ListOf({{8, 2}}));
    EXPECT_EQ(RunsOf(held), (Runs{{8, 2}}));
    held.ReplaceRunList(nullptr);
    EXPECT_EQ(RunsOf(held), (Runs{{8, 2}}));
}

TEST(FileProperties, CopyFromTakesEverythingButRuns) {
    CFATFileProperties source;
    FillAll(source);
    CFATFileProperties copy;
    copy.CopyFrom(&source);
    EXPECT_FALSE(copy.HasRuns());
    // The runs are the one persisted part that CopyFrom leaves out. Attaching the same ones by
    // hand lets the whole records be compared.
    copy.AttachRunList(ListOf({{2, 3}, {100, 1}}));
    EXPECT_EQ(SavedBytes(copy), SavedBytes(source));

    EXPECT_EQ(copy.GetShortName(), "LETTER~1.DOC");
    EXPECT_EQ(copy.GetChainDamage(), ChainDamage::kLoops);
    EXPECT_EQ(copy.GetClusterUse(), (ClusterUse{5, 3}));

    copy.CopyFrom(nullptr);
    EXPECT_STREQ(copy.GetName(), "LETTER.DOC");
    // Copying from itself must not clear a text before reading it, or both names would be lost.
    copy.CopyFrom(&copy);
    EXPECT_STREQ(copy.GetName(), "LETTER.DOC");
    EXPECT_EQ(copy.GetShortName(), "LETTER~1.DOC");

    // A source without an 8.3 name, damage or checked clusters leaves none.
    copy.CopyFrom(std::make_unique<CFATFileProperties>().get());
    EXPECT_EQ(copy.GetShortName(), "");
    EXPECT_EQ(copy.GetChainDamage(), ChainDamage::kNone);
    EXPECT_EQ(copy.GetClusterUse(), ClusterUse{});
}

// The 8.3 name is kept apart from the name: renaming the entry leaves it, and it is held
// whole on both sides of the in-place limit (code pages make 8.3 names up to 100 bytes long).
TEST(FileProperties, ShortNameIsKeptBesideTheName) {
    CFATFileProperties p;
    p.SetName("Holiday photo.jpeg");
    p.SetShortName("HOLIDA~1.JPE");
    p.SetName("renamed.jpeg");
    EXPECT_EQ(p.GetShortName(), "HOLIDA~1.JPE");
    EXPECT_STREQ(p.GetName(), "renamed.jpeg");

    const std::string wide(100, 'w');
    p.SetShortName(wide);
    EXPECT_EQ(p.GetShortName(), wide);
    p.SetShortName(std::string_view("AB\0CD", 5));
    EXPECT_EQ(p.GetShortName(), "AB");
    p.SetShortName("");
    EXPECT_EQ(p.GetShortName(), "");
    // With no short name the view has a null data pointer, so its data must not be handed to code
    // that expects a C string.
    EXPECT_EQ(p.GetShortName().data(), nullptr);
}

TEST(FileProperties, LastReleaseDestroys) {
    // The local class below cannot use automatic variables of this function, so the flag is
    // static; it is then reset by hand in case the test runs more than once in a process.
    static bool destroyed;
    destroyed = false;
    struct Watched : CFATFileProperties {
        ~Watched() override { destroyed = true; }
    };
    // A new object already counts one reference for its creator, so the first AddReference answers
    // 2.
    IFileProperties* p = new Watched;
    EXPECT_EQ(p->AddReference(), 2u);
    EXPECT_EQ(p->ReleaseReference(), 1u);
    EXPECT_FALSE(destroyed);
    // This release brings the count to 0 and deletes the object through the interface pointer,
    // after which p must not be used.
    EXPECT_EQ(p->ReleaseReference(), 0u);
    EXPECT_TRUE(destroyed);
}

// A reader on another thread only ever sees one of the lists attached, whole.
TEST(FileProperties, RunListsAreSwappedWhole) {
    CFATFileProperties p;
    p.AttachRunList(ListOf({{1, 1}}));
    // Even rounds attach the two-run list and odd rounds the one-run list that was there at the
    // start, so the reader has just two valid answers.
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            p.AttachRunList(i % 2 == 0 ? ListOf({{2, 3}, {100, 1}}) : ListOf({{1, 1}}));
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const Runs runs = RunsOf(p);
        // Runs are held from before the writer starts, so an empty result also fails: the old list
        // may not vanish before the new one is in place. A mixture such as {1, 1}, {100, 1} would
        // fail as well.
        ASSERT_TRUE(runs == (Runs{{1, 1}}) || runs == (Runs{{2, 3}, {100, 1}})) << i;
    }
    // The writer uses p by reference and must have finished before p is destroyed.
    writer.join();
}

}  // namespace
}  // namespace fatsift

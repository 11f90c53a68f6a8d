// The folder-backed device: a host directory read live, uploads through a hidden temporary file
// that Commit moves into place, edits on disk, and no way out of the directory.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "service_test_util.h"

namespace servicetest {
namespace {

namespace fs = std::filesystem;

class FolderTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        char pattern[] = "/tmp/qelsim-folder-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        root = base / "phone";
        fs::create_directories(root / "sub");
        fs::create_directories(base / "outside");
        Write(root / "a.txt", "hello");
        Write(root / "sub" / "b.bin", "inner");
        Write(base / "outside" / "secret.txt", "secret");
        fs::create_symlink(base / "outside", root / "escape");
        fs::create_symlink(base / "outside" / "secret.txt", root / "secret-link.txt");
        ASSERT_EQ(QelMtpSim_AttachFolder("folder", "Folder Phone", root.c_str()), 0) << QelMtpSim_LastError();
        content = OpenContent(u"folder");
        ASSERT_TRUE(content);
        auto storages = Children(content.get(), u"DEVICE");
        ASSERT_EQ(storages.size(), 1u);
        storage = storages[0];
    }
    void TearDown() override {
        content.reset();
        ServiceTest::TearDown();
        fs::remove_all(base);
    }
public:
    static void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
protected:
    std::vector<std::string> OnDisk(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The child of `parent` with that name, or "" when there is none.
    std::u16string Find(const std::u16string& parent, const std::u16string& name) {
        for (const auto& id : Children(content.get(), parent))
            if (Name(content.get(), id) == name) return id;
        return u"";
    }

    fs::path base, root;
    ComPtr<IPortableDeviceContent> content;
    std::u16string storage;
};

TEST_F(FolderTest, ShowsTheDirectoryAsItIsNow) {
    std::vector<std::u16string> names;
    auto children = Children(content.get(), storage);
    for (const auto& id : children) names.push_back(Name(content.get(), id));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a.txt", u"sub"}));  // links are not shown
    EXPECT_EQ(Children(content.get(), storage), children);              // an ID stays with its path

    ComPtr<IPortableDeviceValues> values;
    const std::vector<PROPERTYKEY> keys{WPD_OBJECT_NAME, WPD_OBJECT_ORIGINAL_FILE_NAME, WPD_OBJECT_PARENT_ID,
                                        WPD_OBJECT_PERSISTENT_UNIQUE_ID, WPD_OBJECT_CONTENT_TYPE, WPD_OBJECT_FORMAT,
                                        WPD_OBJECT_SIZE};
    ASSERT_EQ(GetValues(content.get(), children[0], keys, &values), S_OK);
    EXPECT_EQ(StringValue(values.get(), WPD_OBJECT_ORIGINAL_FILE_NAME), u"a.txt");
    EXPECT_EQ(StringValue(values.get(), WPD_OBJECT_PARENT_ID), storage);
    EXPECT_EQ(StringValue(values.get(), WPD_OBJECT_PERSISTENT_UNIQUE_ID), u"a.txt");
    GUID guid{};
    values->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &guid);
    EXPECT_EQ(guid, WPD_CONTENT_TYPE_DOCUMENT);
    ULONGLONG size = 0;
    values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size);
    EXPECT_EQ(size, 5u);
    ASSERT_EQ(GetValues(content.get(), children[1], keys, &values), S_FALSE);  // a folder has no size
    values->GetGuidValue(WPD_OBJECT_FORMAT, &guid);
    EXPECT_EQ(guid, WPD_OBJECT_FORMAT_PROPERTIES_ONLY);
    auto inner = Children(content.get(), children[1]);
    ASSERT_EQ(inner.size(), 1u);
    ASSERT_EQ(GetValues(content.get(), inner[0], {WPD_OBJECT_PERSISTENT_UNIQUE_ID}, &values), S_OK);
    EXPECT_EQ(StringValue(values.get(), WPD_OBJECT_PERSISTENT_UNIQUE_ID), u"sub/b.bin");

    std::string bytes;
    DWORD optimal = 0;
    ASSERT_EQ(ReadAll(content.get(), children[0], &bytes, &optimal), S_OK);
    EXPECT_EQ(bytes, "hello");
    EXPECT_EQ(optimal, 262144u);
    EXPECT_EQ(ReadAll(content.get(), storage, &bytes), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));

    // Changes made behind the device's back show at once.
    Write(root / "later.txt", "x");
    EXPECT_NE(Find(storage, u"later.txt"), u"");
    fs::remove(root / "a.txt");
    EXPECT_EQ(GetValues(content.get(), children[0], {WPD_OBJECT_NAME}, &values), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(ReadAll(content.get(), children[0], &bytes), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

// A file-system name that is not UTF-8 shows U+FFFD for each byte that is not; an overlong
// form is not UTF-8 either (read as its code point it would put a NUL or a '/' into a name).
TEST_F(FolderTest, NamesThatAreNotUtf8ShowEachStrayByteAsReplacement) {
    const struct {
        const char* bytes;
        std::u16string shown;
    } kCases[] = {
        {"stray\xFF", u"stray\uFFFD"},
        {"overlong\xC0\x80", u"overlong\uFFFD\uFFFD"},
        {"slash\xC0\xAF", u"slash\uFFFD\uFFFD"},
        {"cut\xE6\x97", u"cut\uFFFD\uFFFD"},
        {"caf\xC3\xA9\xFF", u"caf\u00E9\uFFFD"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.bytes);
        Write(root / std::string(c.bytes), "x");
        EXPECT_NE(Find(storage, c.shown), u"");
    }
}

TEST_F(FolderTest, UploadsWriteAnUnnamedFileThatCommitLinksIntoPlace) {
    const auto before = OnDisk(root);
    ComPtr<IStream> stream;
    ASSERT_EQ(StartUpload(content.get(), storage, u"new.txt", &stream), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("uploaded", 8, &written), S_OK);
    EXPECT_EQ(OnDisk(root), before);  // no name anywhere while the bytes come
    EXPECT_EQ(Children(content.get(), storage).size(), 2u);
    ASSERT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    stream.reset();
    EXPECT_EQ(Read(root / "new.txt"), "uploaded");
    EXPECT_EQ(OnDisk(root).size(), before.size() + 1);
    EXPECT_NE(Find(storage, u"new.txt"), u"");

    // A name that exists is refused at Commit; dropping the stream leaves nothing behind.
    ASSERT_EQ(StartUpload(content.get(), storage, u"a.txt", &stream), S_OK);
    ASSERT_EQ(stream->Write("other", 5, &written), S_OK);
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    stream.reset();
    EXPECT_EQ(Read(root / "a.txt"), "hello");
    ASSERT_EQ(StartUpload(content.get(), storage, u"never.txt", &stream), S_OK);
    ASSERT_EQ(stream->Write("x", 1, &written), S_OK);
    stream.reset();
    EXPECT_EQ(OnDisk(root).size(), before.size() + 1);
}

// Every name under `dir` (links not followed) with the bytes of each file.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::string key = fs::relative(it->path(), dir).string();
        if (it->is_symlink()) out[key] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) out[key] = FolderTest::Read(it->path());
        else out[key] = "/";
    }
    return out;
}

// Others change the directory while an upload into phone/sub is under way: the commit goes into
// that folder or nowhere, never into a folder that has left the tree, and leaves nothing behind.
TEST_F(FolderTest, AnUploadCommitsOnlyIntoTheFolderItsParentIdNamesInTheTree) {
    fs::create_directories(root / "sub" / "deep");
    struct Case {
        const char* name;
        const char* parent;  // "sub" or "sub/deep"
        std::function<void(const fs::path& root, const fs::path& outside)> change;
        HRESULT commit;
        const char* landsAt;  // under root, on success
    };
    const Case cases[] = {
        {"moved out, another made in its place", "sub",
         [](auto& r, auto& o) { fs::rename(r / "sub", o / "sub"); fs::create_directory(r / "sub"); },
         HRESULT_FROM_WIN32(ERROR_NOT_FOUND), nullptr},
        {"moved out", "sub", [](auto& r, auto& o) { fs::rename(r / "sub", o / "sub"); },
         HRESULT_FROM_WIN32(ERROR_NOT_FOUND), nullptr},
        {"an ancestor renamed", "sub/deep", [](auto& r, auto&) { fs::rename(r / "sub", r / "moved"); },
         HRESULT_FROM_WIN32(ERROR_NOT_FOUND), nullptr},
        {"an ancestor moved out and replaced by a link to it", "sub/deep",
         [](auto& r, auto& o) { fs::rename(r / "sub", o / "sub"); fs::create_directory_symlink(o / "sub", r / "sub"); },
         HRESULT_FROM_WIN32(ERROR_NOT_FOUND), nullptr},
        {"the target replaced by a link to the outside", "sub",
         [](auto& r, auto& o) { fs::rename(r / "sub", o / "sub"); fs::create_directory_symlink(o, r / "sub"); },
         HRESULT_FROM_WIN32(ERROR_NOT_FOUND), nullptr},
        {"the target removed", "sub/deep", [](auto& r, auto&) { fs::remove_all(r / "sub" / "deep"); },
         HRESULT_FROM_WIN32(ERROR_NOT_FOUND), nullptr},
        {"moved out and back again", "sub",
         [](auto& r, auto& o) { fs::rename(r / "sub", o / "sub"); fs::rename(o / "sub", r / "sub"); }, S_OK,
         "sub/up.txt"},
        {"a sibling renamed", "sub/deep", [](auto& r, auto&) { fs::rename(r / "a.txt", r / "b.txt"); }, S_OK,
         "sub/deep/up.txt"},
    };
    const fs::path outside = base / "outside";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
        fs::remove_all(outside);
        fs::create_directories(root / "sub" / "deep");
        fs::create_directories(outside);
        Write(root / "a.txt", "hello");
        Write(outside / "secret.txt", "secret");
        std::u16string parent = Find(storage, u"sub");
        if (std::string(c.parent) == "sub/deep") parent = Find(parent, u"deep");
        ASSERT_NE(parent, u"");

        ComPtr<IStream> stream;
        ASSERT_EQ(StartUpload(content.get(), parent, u"up.txt", &stream), S_OK);
        ULONG written = 0;
        ASSERT_EQ(stream->Write("first half ", 11, &written), S_OK);
        c.change(root, outside);
        auto changed = Snapshot(outside);  // the outside as the change left it
        ASSERT_EQ(stream->Write("second half", 11, &written), S_OK);
        EXPECT_EQ(stream->Commit(STGC_DEFAULT), c.commit);
        stream.reset();
        EXPECT_EQ(Snapshot(outside), changed);  // nothing created or changed outside
        if (c.landsAt) {
            EXPECT_EQ(Read(root / c.landsAt), "first half second half");
        }
        for (const auto& [path, bytes] : Snapshot(base))
            EXPECT_EQ(path.find(".qelsim-upload-"), std::string::npos) << path;  // nothing left anywhere
        if (!c.landsAt) {
            for (const auto& [path, bytes] : Snapshot(root))
                EXPECT_EQ(path.find("up.txt"), std::string::npos) << path;
        }
    }
}

// An entry that others moved, replaced or removed after it was listed: its ID answers "no such
// object" for every act, and nothing outside changes.
TEST_F(FolderTest, AnIdWhoseEntryWasReplacedNamesNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root, const fs::path& outside)> change;
    };
    const Case cases[] = {
        {"the file replaced by another", [](auto& r, auto&) { fs::remove(r / "sub" / "b.bin"); Write(r / "sub" / "b.bin", "new"); }},
        {"its folder moved out and another made in its place",
         [](auto& r, auto& o) { fs::rename(r / "sub", o / "sub"); fs::create_directory(r / "sub"); Write(r / "sub" / "b.bin", "new"); }},
        {"its folder replaced by a link to the moved one",
         [](auto& r, auto& o) { fs::rename(r / "sub", o / "sub"); fs::create_directory_symlink(o / "sub", r / "sub"); }},
        {"the file replaced by a link", [](auto& r, auto& o) { fs::rename(r / "sub" / "b.bin", o / "b.bin"); fs::create_symlink(o / "b.bin", r / "sub" / "b.bin"); }},
        {"the file replaced by a FIFO", [](auto& r, auto&) { fs::remove(r / "sub" / "b.bin"); ASSERT_EQ(::mkfifo((r / "sub" / "b.bin").c_str(), 0666), 0); }},
    };
    const fs::path outside = base / "outside";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "sub");
        fs::remove_all(outside);
        fs::create_directories(root / "sub");
        fs::create_directories(outside);
        Write(root / "sub" / "b.bin", "inner");
        std::u16string sub = Find(storage, u"sub");
        std::u16string file = Find(sub, u"b.bin");
        ASSERT_NE(file, u"");
        c.change(root, outside);
        auto changed = Snapshot(outside);
        const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        ComPtr<IPortableDeviceValues> values;
        EXPECT_EQ(GetValues(content.get(), file, {WPD_OBJECT_NAME}, &values), notFound);
        std::string bytes;
        EXPECT_EQ(ReadAll(content.get(), file, &bytes), notFound);
        EXPECT_EQ(Rename(content.get(), file, u"renamed.bin"), notFound);
        EXPECT_EQ(Delete(content.get(), {file}), notFound);
        EXPECT_EQ(QelMtpSim_GetObjectSize("folder", Utf8(file).c_str()), -1);
        EXPECT_EQ(Snapshot(outside), changed);
    }
}

TEST_F(FolderTest, EditsChangeTheDirectory) {
    std::u16string folder;
    ASSERT_EQ(CreateFolder(content.get(), storage, u"Fotos", &folder), S_OK);
    EXPECT_TRUE(fs::is_directory(root / "Fotos"));
    EXPECT_EQ(CreateFolder(content.get(), storage, u"Fotos"), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    std::u16string file;
    ASSERT_EQ(Upload(content.get(), folder, u"Café.txt", "café", &file), S_OK);
    EXPECT_EQ(Read(root / "Fotos" / "Café.txt"), "café");

    // A rename keeps the IDs of the entry and of what is inside it.
    ASSERT_EQ(Rename(content.get(), folder, u"Photos"), S_OK);
    EXPECT_TRUE(fs::is_directory(root / "Photos"));
    EXPECT_FALSE(fs::exists(root / "Fotos"));
    EXPECT_EQ(Name(content.get(), folder), u"Photos");
    std::string bytes;
    ASSERT_EQ(ReadAll(content.get(), file, &bytes), S_OK);
    EXPECT_EQ(bytes, "café");
    EXPECT_EQ(Rename(content.get(), file, u"../a.txt"), S_FALSE);  // the per-key results refuse it
    EXPECT_EQ(Rename(content.get(), Find(storage, u"sub"), u"a.txt"), S_FALSE);

    EXPECT_EQ(Delete(content.get(), {folder}), HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY));
    ASSERT_EQ(Delete(content.get(), {file}), S_OK);
    EXPECT_FALSE(fs::exists(root / "Photos" / "Café.txt"));
    ASSERT_EQ(Delete(content.get(), {folder}), S_OK);
    EXPECT_FALSE(fs::exists(root / "Photos"));
    EXPECT_EQ(Delete(content.get(), {storage}), HRESULT_FROM_WIN32(ERROR_INVALID_OPERATION));
}

TEST_F(FolderTest, NamesAndIdsNeverReachOutsideTheDirectory) {
    const std::u16string bad[] = {u"", u".", u"..", u"a/b", u"..\\x", u"x/../../outside",
                                  std::u16string{u'x', char16_t(0xDC00)}};
    for (const auto& name : bad) {
        SCOPED_TRACE(Utf8(name));
        EXPECT_EQ(CreateFolder(content.get(), storage, name), HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
        ComPtr<IStream> stream;
        EXPECT_EQ(StartUpload(content.get(), storage, name, &stream), HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
        ComPtr<IPortableDeviceValues> results;
        EXPECT_EQ(Rename(content.get(), Find(storage, u"a.txt"), name, &results), S_FALSE);
        HRESULT one = S_OK;
        results->GetErrorValue(WPD_OBJECT_ORIGINAL_FILE_NAME, &one);
        EXPECT_EQ(one, HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
    }
    // IDs are this device's own keys, never paths.
    for (const char16_t* id : {u"../outside/secret.txt", u"/etc/passwd", u"escape", u"f999", u"a.txt"}) {
        SCOPED_TRACE(Utf8(id));
        ComPtr<IPortableDeviceValues> values;
        EXPECT_EQ(GetValues(content.get(), id, {WPD_OBJECT_NAME}, &values), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
        std::string bytes;
        EXPECT_EQ(ReadAll(content.get(), id, &bytes), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
        EXPECT_EQ(Delete(content.get(), {id}), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
        EXPECT_EQ(CreateFolder(content.get(), id, u"x"), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    }
    // A folder swapped for a link to the outside after it was listed is not followed.
    std::u16string sub = Find(storage, u"sub");
    fs::remove_all(root / "sub");
    fs::create_symlink(base / "outside", root / "sub");
    EXPECT_EQ(Children(content.get(), storage).size(), 1u);
    ComPtr<IEnumPortableDeviceObjectIDs> ids;
    EXPECT_EQ(content->EnumObjects(0, sub.c_str(), nullptr, ids.put()), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(CreateFolder(content.get(), sub, u"planted"), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(OnDisk(base / "outside"), std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(Read(base / "outside" / "secret.txt"), "secret");
}

TEST_F(FolderTest, AttachIsRefusedForATakenIdOrAMissingDirectory) {
    EXPECT_EQ(QelMtpSim_AttachFolder("folder", nullptr, base.c_str()), -1);
    EXPECT_NE(std::string(QelMtpSim_LastError()).find("taken"), std::string::npos);
    EXPECT_EQ(QelMtpSim_AttachFolder("other", nullptr, (base / "missing").c_str()), -1);
    ASSERT_EQ(QelMtpSim_AttachFolder("other", nullptr, (base / "outside").c_str()), 0);
    EXPECT_EQ(QelMtpSim_GetObjectSize("other", "f1"), -1);  // not an ID this device makes
    auto other = OpenContent(u"other");
    auto storages = Children(other.get(), u"DEVICE");
    ASSERT_EQ(storages.size(), 1u);
    auto files = Children(other.get(), storages[0]);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(QelMtpSim_GetObjectSize("other", Utf8(files[0]).c_str()), 6);
}

// An ID holds the entry's path and identity: another attachment of the directory (as in another
// process) knows it without listing anything, for as long as the entry keeps its path.
TEST_F(FolderTest, AnIdNamesTheSameEntryInAnotherAttachment) {
    std::u16string sub = Find(storage, u"sub");
    std::u16string file = Find(sub, u"b.bin");
    std::u16string top = Find(storage, u"a.txt");
    content.reset();
    ASSERT_EQ(QelMtpSim_Reset(), 0);
    ASSERT_EQ(QelMtpSim_AttachFolder("again", nullptr, root.c_str()), 0) << QelMtpSim_LastError();
    auto again = OpenContent(u"again");
    EXPECT_EQ(Name(again.get(), file), u"b.bin");  // nothing listed first
    ComPtr<IPortableDeviceValues> values;
    ASSERT_EQ(GetValues(again.get(), file, {WPD_OBJECT_PARENT_ID}, &values), S_OK);
    EXPECT_EQ(StringValue(values.get(), WPD_OBJECT_PARENT_ID), sub);
    std::string bytes;
    ASSERT_EQ(ReadAll(again.get(), file, &bytes), S_OK);
    EXPECT_EQ(bytes, "inner");
    EXPECT_EQ(Children(again.get(), sub), std::vector<std::u16string>{file});
    EXPECT_EQ(Children(again.get(), u"s1"), (std::vector<std::u16string>{top, sub}));

    // Changed behind the device's back: moved, or replaced by another entry of the same name.
    fs::rename(root / "a.txt", root / "moved.txt");
    fs::rename(root / "moved.txt", root / "a.txt");  // back at its path: the same entry
    EXPECT_EQ(Name(again.get(), top), u"a.txt");
    fs::remove(root / "sub" / "b.bin");
    Write(root / "sub" / "b.bin", "other");
    EXPECT_EQ(GetValues(again.get(), file, {WPD_OBJECT_NAME}, &values), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_NE(Children(again.get(), sub), std::vector<std::u16string>{file});
    again.reset();
    ASSERT_EQ(QelMtpSim_Reset(), 0);
    ASSERT_EQ(QelMtpSim_AttachFolder("folder", nullptr, root.c_str()), 0);  // for the fixture's end
}

// Only the IDs the device makes name anything: an ID edited to reach elsewhere, in another
// spelling, or with another identity names nothing.
TEST_F(FolderTest, AnEditedIdNamesNothing) {
    const std::u16string id = Find(storage, u"a.txt");
    const size_t colon = id.find(u':');
    ASSERT_NE(colon, std::u16string::npos);
    const std::u16string identity = id.substr(0, colon + 1);
    const std::u16string edited[] = {
        identity + u"../outside/secret.txt", identity + u"escape/secret.txt", identity + u"secret-link.txt",
        identity + u"sub/../a.txt", identity + u"/a.txt", identity + u"%61.txt", identity + u"a.txt%",
        u"f0" + id.substr(1), id.substr(0, colon - 1) + (id[colon - 1] == u'0' ? u"1:a.txt" : u"0:a.txt"), identity, u"f" + id.substr(colon)};
    for (const std::u16string& bad : edited) {
        SCOPED_TRACE(Utf8(bad));
        ComPtr<IPortableDeviceValues> values;
        EXPECT_EQ(GetValues(content.get(), bad, {WPD_OBJECT_NAME}, &values), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
        std::string bytes;
        EXPECT_EQ(ReadAll(content.get(), bad, &bytes), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    }
    EXPECT_EQ(Name(content.get(), id), u"a.txt");
    EXPECT_EQ(Read(base / "outside" / "secret.txt"), "secret");
}

// Renames through the device keep every ID handed out (a renamed folder's children included, and
// a child renamed after its folder), and a listing hands the same IDs out again; a name that
// holds what a path cannot (control characters, bytes that are not UTF-8, '%') round-trips.
TEST_F(FolderTest, RenamesThroughTheDeviceKeepTheIds) {
    std::u16string sub = Find(storage, u"sub");
    std::u16string file = Find(sub, u"b.bin");
    ASSERT_EQ(Rename(content.get(), sub, u"second"), S_OK);
    ASSERT_EQ(Rename(content.get(), file, u"c.bin"), S_OK);
    ASSERT_EQ(Rename(content.get(), sub, u"third"), S_OK);
    EXPECT_TRUE(fs::exists(root / "third" / "c.bin"));
    EXPECT_EQ(Find(storage, u"third"), sub);
    EXPECT_EQ(Find(sub, u"c.bin"), file);
    std::string bytes;
    ASSERT_EQ(ReadAll(content.get(), file, &bytes), S_OK);
    EXPECT_EQ(bytes, "inner");
    std::u16string made;
    ASSERT_EQ(Upload(content.get(), sub, u"new.txt", "new", &made), S_OK);
    EXPECT_EQ(Find(sub, u"new.txt"), made);
    ASSERT_EQ(ReadAll(content.get(), made, &bytes), S_OK);

    // What now stands where a renamed folder went is another folder, with IDs of its own.
    fs::rename(root / "third", base / "outside" / "third");
    fs::create_directories(root / "third");
    Write(root / "third" / "c.bin", "planted");
    EXPECT_NE(Find(storage, u"third"), sub);
    EXPECT_EQ(ReadAll(content.get(), file, &bytes), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    std::u16string planted = Find(Find(storage, u"third"), u"c.bin");
    ASSERT_EQ(ReadAll(content.get(), planted, &bytes), S_OK);
    EXPECT_EQ(bytes, "planted");

    Write(root / std::string("odd\t%\xFF name"), "odd");
    std::u16string odd;
    for (const auto& id : Children(content.get(), storage))
        if (Name(content.get(), id).rfind(u"odd", 0) == 0) odd = id;
    ASSERT_NE(odd, u"");
    EXPECT_EQ(odd.find(u'\t'), std::u16string::npos);
    ASSERT_EQ(ReadAll(content.get(), odd, &bytes), S_OK);
    EXPECT_EQ(bytes, "odd");
}

}  // namespace
}  // namespace servicetest

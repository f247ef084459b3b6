#include "platform/files.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <cwchar>
#include <fstream>
#include <thread>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"

#include "../common/temp_device.h"

namespace bl {
namespace {
namespace fs = std::filesystem;
using bl::testing::TempDevice;

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// ---- Device paths ------------------------------------------------------------------------

struct MapCase {
  std::wstring device;
  std::optional<std::string> host;  // below the root unless absolute; nullopt = refused
};

TEST(DeviceFilesTest, MapsDevicePaths) {
  TempDevice folder{"files"};
  const DeviceFiles files{folder.Root()};
  const std::vector<MapCase> cases = {
      {L"\\Brightleaf\\demo.skn", "Brightleaf/demo.skn"},
      {L"\\\\Brightleaf\\\\\\images\\a.png", "Brightleaf/images/a.png"},  // separators collapse
      {L"Brightleaf\\demo.skn", "Brightleaf/demo.skn"},  // no current folder: from the root
      {L"\\Brightleaf/images\\a.png", "Brightleaf/images/a.png"},
      {L"\\.\\Brightleaf\\.\\a.png", "Brightleaf/a.png"},
      {L"\\Brightleaf\\images\\..\\a.png", "Brightleaf/a.png"},  // ".." inside the root
      {L"\\Grüße\\ü.png", "Grüße/ü.png"},
      {L"\\", ""},
      {L"/usr/share/fonts/x.ttf", "/usr/share/fonts/x.ttf"},  // native, taken as it is
      {L"\\..\\etc\\passwd", std::nullopt},
      {L"\\a\\..\\..\\etc\\passwd", std::nullopt},
      {L"..", std::nullopt},
      {L"\\a\\b\\..\\..\\..\\x", std::nullopt},
      {L"", std::nullopt},
      {std::wstring(L"\\a\0b", 4), std::nullopt},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(std::string(c.device.begin(), c.device.end()));
    const std::optional<fs::path> mapped = files.MapPath(c.device);
    if (!c.host) {
      EXPECT_FALSE(mapped.has_value());
      continue;
    }
    ASSERT_TRUE(mapped.has_value());
    const fs::path expected = c.host->starts_with("/") ? fs::path(*c.host)
                              : c.host->empty()        ? folder.Root()
                                                       : folder.Root() / *c.host;
    EXPECT_EQ(mapped->lexically_normal(), expected.lexically_normal());
  }
}

TEST(DeviceFilesTest, RefusesSymbolicLinksLeadingOutOfTheRoot) {
  TempDevice outside{"files"};
  TempDevice folder{"files"};
  WriteBytes(outside.Root() / "secret.txt", "x");
  fs::create_directory(folder.Root() / "images");
  WriteBytes(folder.Root() / "images" / "a.png", "png");
  fs::create_directory_symlink(outside.Root(), folder.Root() / "escape");
  fs::create_directory_symlink(folder.Root() / "images", folder.Root() / "pictures");
  const DeviceFiles files{folder.Root()};

  EXPECT_FALSE(files.MapPath(L"\\escape\\secret.txt").has_value());
  EXPECT_FALSE(files.MapPath(L"\\escape\\new.txt").has_value());  // not there yet: still out
  const auto inside = files.MapPath(L"\\pictures\\a.png");
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(*inside, folder.Root() / "pictures" / "a.png");
  EXPECT_TRUE(files.MapPath(L"\\images\\not-yet.png").has_value());

  // A link deeper down, and one reached through an inner link, are found as well.
  fs::create_directory_symlink(outside.Root(), folder.Root() / "images" / "deeper");
  EXPECT_FALSE(files.MapPath(L"\\images\\deeper\\secret.txt").has_value());
  EXPECT_FALSE(files.MapPath(L"\\pictures\\deeper\\secret.txt").has_value());
  EXPECT_FALSE(files.MapPath(L"\\images\\deeper").has_value());
  // ".." is applied to the text first: the link it steps back over is never followed.
  EXPECT_TRUE(files.MapPath(L"\\images\\deeper\\..\\a.png").has_value());

  // A root reached through a link of its own maps as the folder it names.
  fs::create_directory_symlink(folder.Root(), outside.Root() / "device");
  const DeviceFiles linked{outside.Root() / "device"};
  const auto throughLink = linked.MapPath(L"\\pictures\\a.png");
  ASSERT_TRUE(throughLink.has_value());
  EXPECT_EQ(*throughLink, outside.Root() / "device" / "pictures" / "a.png");
  EXPECT_FALSE(linked.MapPath(L"\\escape\\secret.txt").has_value());
}

// The version a mapping hands back is the one the file's own examination gives, links
// followed; without a file there is none, and a changed file shows a new one.
TEST(DeviceFilesTest, MappingHandsBackTheVersionOfTheFileItExamined) {
  TempDevice folder{"files"};
  fs::create_directories(folder.Root() / "Brightleaf" / "images");
  WriteBytes(folder.Root() / "Brightleaf" / "demo.skn", "height,10\n");
  WriteBytes(folder.Root() / "Brightleaf" / "images" / "a.png", "png");
  fs::create_symlink(folder.Root() / "Brightleaf" / "images" / "a.png", folder.Root() / "Brightleaf" / "b.png");
  const DeviceFiles files{folder.Root()};

  struct Case {
    const wchar_t* device;
    const char* host;  // below the root; null: no version expected
  };
  const Case cases[] = {
      {L"\\Brightleaf\\demo.skn", "Brightleaf/demo.skn"},
      {L"\\Brightleaf\\images\\a.png", "Brightleaf/images/a.png"},
      {L"\\Brightleaf\\b.png", "Brightleaf/b.png"},  // a link: its target's version
      {L"\\Brightleaf\\images", "Brightleaf/images"},  // a folder: not regular
      {L"\\Brightleaf\\missing.png", nullptr},
      {L"\\Missing\\a.png", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device, c.device + std::wcslen(c.device)));
    std::optional<FileVersion> version = FileVersion{};
    const std::optional<fs::path> mapped = files.MapPath(c.device, version);
    ASSERT_TRUE(mapped.has_value());
    if (c.host == nullptr) {
      EXPECT_FALSE(version.has_value());
      continue;
    }
    // Names found as they are written are examined by the mapping itself.
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version, ReadFileVersion(folder.Root() / c.host));
  }

  std::optional<FileVersion> before;
  files.MapPath(L"\\Brightleaf\\demo.skn", before);
  ASSERT_TRUE(before.has_value());
  EXPECT_TRUE(before->regular);
  WriteBytes(folder.Root() / "Brightleaf" / "demo.skn", "height,20 and more\n");
  std::optional<FileVersion> after;
  files.MapPath(L"\\Brightleaf\\demo.skn", after);
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(*before, *after);
  EXPECT_EQ(after->size, 19u);
}

// ---- Letter case -------------------------------------------------------------------------

// A device laid out with names in mixed case, some of which differ in case alone.
class LetterCaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"Brightleaf/Images", "Data", "data", "Grüße"})
      fs::create_directories(root_.Root() / folder);
    for (const char* file : {"Brightleaf/skin.skn", "Brightleaf/Images/Sun.png", "Brightleaf/Images/SUN.png",
                             "Brightleaf/Images/moon.png", "Data/a.txt", "data/a.txt", "Grüße/Ä.txt"})
      WriteBytes(root_.Root() / file, "x");
  }

  TempDevice root_{"files"};
};

TEST_F(LetterCaseTest, PartsWithoutAnExactEntryTakeTheFirstMatchRegardlessOfCase) {
  const DeviceFiles files{root_.Root()};
  const std::vector<MapCase> cases = {
      {L"\\Brightleaf\\Images\\Sun.png", "Brightleaf/Images/Sun.png"},     // exact
      {L"\\brightleaf\\images\\Sun.png", "Brightleaf/Images/Sun.png"},     // exact last part wins
      {L"\\BRIGHTLEAF\\IMAGES\\sun.png", "Brightleaf/Images/SUN.png"},     // "SUN" < "Sun" in bytes
      {L"\\brightleaf\\images\\MOON.PNG", "Brightleaf/Images/moon.png"},
      {L"\\brightleaf\\images\\new.png", "Brightleaf/Images/new.png"},     // a new file as written
      {L"\\brightleaf\\NewFolder\\X.txt", "Brightleaf/NewFolder/X.txt"},   // below it as written too
      {L"\\brightleaf\\images\\..\\SKIN.SKN", "Brightleaf/skin.skn"},
      {L"\\brightleaf\\Skin.skn\\x", "Brightleaf/skin.skn/x"},            // a file is no folder
      {L"\\data\\A.TXT", "data/a.txt"},                                    // exact folder wins
      {L"\\DATA\\a.txt", "Data/a.txt"},                                    // "Data" < "data"
      {L"\\GRÜßE\\ä.txt", "Grüße/Ä.txt"},                                  // letters beyond ASCII
      {L"\\BRIGHTLEAF\\..\\..\\etc\\passwd", std::nullopt},
      {L"\\Brightleaf\\IMAGES\\..\\..\\..\\Brightleaf", std::nullopt},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.device));
    const std::optional<fs::path> mapped = files.MapPath(c.device);
    if (!c.host) {
      EXPECT_FALSE(mapped.has_value());
      continue;
    }
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(mapped->string(), (root_.Root() / *c.host).string());
  }
}

// A listing is read once per change of its folder: unchanged folders answer from the cache,
// a changed one (here its modification time set anew after a rename) is read again.
TEST_F(LetterCaseTest, FolderListingsAreReadOncePerChangeOfTheFolder) {
  const DeviceFiles files{root_.Root(), NewFolderListings(0)};
  const fs::path images = root_.Root() / "Brightleaf" / "Images";
  auto setModified = [&](std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, images.c_str(), times, 0), 0);
  };
  setModified(1000000000);
  for (int i = 0; i < 3; ++i) {
    const auto mapped = files.MapPath(L"\\brightleaf\\images\\MOON.png");
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(*mapped, images / "moon.png");
  }
  // The listings of the root, of Brightleaf and of Images, once each.
  EXPECT_EQ(FolderListingReads(*files.listings), 3u);

  fs::rename(images / "moon.png", images / "Moon.png");
  setModified(1000000100);
  EXPECT_EQ(*files.MapPath(L"\\brightleaf\\images\\MOON.png"), images / "Moon.png");
  EXPECT_EQ(*files.MapPath(L"\\Brightleaf\\Images\\moon.PNG"), images / "Moon.png");
  EXPECT_EQ(FolderListingReads(*files.listings), 4u);  // Images again, alone

  // Copies share the cache. A folder not yet quiet long enough (here: never) is read on every
  // use.
  const DeviceFiles copy = files;
  EXPECT_EQ(*copy.MapPath(L"\\brightleaf\\images\\moon.png"), images / "Moon.png");
  EXPECT_EQ(FolderListingReads(*files.listings), 4u);
  const DeviceFiles fresh{root_.Root(), NewFolderListings(std::int64_t{1} << 40)};
  fresh.MapPath(L"\\brightleaf\\images\\MOON.png");
  fresh.MapPath(L"\\brightleaf\\images\\MOON.png");
  EXPECT_EQ(FolderListingReads(*fresh.listings), 6u);
}

TEST_F(LetterCaseTest, LinksReachedThroughOtherLettersCasesStillCannotLeaveTheRoot) {
  TempDevice outside{"files"};
  WriteBytes(outside.Root() / "Secret.txt", "x");
  fs::create_directory_symlink(outside.Root(), root_.Root() / "Escape");
  fs::create_directory_symlink(root_.Root() / "Brightleaf" / "Images", root_.Root() / "Pictures");
  const DeviceFiles files{root_.Root()};
  EXPECT_FALSE(files.MapPath(L"\\escape\\secret.txt").has_value());
  EXPECT_FALSE(files.MapPath(L"\\ESCAPE\\new.txt").has_value());
  EXPECT_FALSE(files.MapPath(L"\\escape").has_value());
  const auto inside = files.MapPath(L"\\pictures\\MOON.PNG");
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(*inside, root_.Root() / "Pictures" / "moon.png");
}

// Render, query and window threads map paths at once through one cache.
TEST_F(LetterCaseTest, ThreadsShareTheCacheSafely) {
  const DeviceFiles files{root_.Root(), NewFolderListings(0)};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&files, &wrong, this, t] {
      for (int i = 0; i < 200; ++i) {
        const auto mapped = files.MapPath(t % 2 == 0 ? L"\\BRIGHTLEAF\\IMAGES\\MOON.PNG" : L"\\data\\A.TXT");
        const fs::path expected = root_.Root() / (t % 2 == 0 ? "Brightleaf/Images/moon.png" : "data/a.txt");
        if (!mapped || *mapped != expected) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- The line reader ---------------------------------------------------------------------

struct LineCase {
  const char* name;
  std::string bytes;
  std::size_t capacity;
  std::vector<std::wstring> lines;
};

std::vector<std::wstring> ReadAll(const fs::path& path, std::size_t capacity) {
  TextFileReader reader(path);
  EXPECT_TRUE(reader.IsOpen());
  std::vector<wchar_t> buffer(capacity, L'#');
  std::vector<std::wstring> lines;
  while (reader.ReadLine(buffer)) lines.emplace_back(buffer.data());
  EXPECT_EQ(buffer[0], L'\0');  // end of file leaves ""
  return lines;
}

// The same text read from memory, with the physical line numbers and piece marks of each read.
struct ReadLineRecord {
  std::vector<std::wstring> lines;
  std::vector<int> numbers;
  std::vector<bool> continues;
};

ReadLineRecord ReadRecord(LineSource& source, std::size_t capacity) {
  std::vector<wchar_t> buffer(capacity, L'#');
  ReadLineRecord record;
  while (source.ReadLine(buffer)) {
    record.lines.emplace_back(buffer.data());
    record.numbers.push_back(source.LineNumber());
    record.continues.push_back(source.ContinuesLine());
  }
  EXPECT_EQ(buffer[0], L'\0');
  return record;
}

TEST(TextFileReaderTest, ReadsLinesInPiecesOfTheCallersSize) {
  const std::string x599(599, 'x');
  const std::wstring w599(599, L'x');
  std::string u300;  // 300 two-byte characters
  for (int i = 0; i < 300; ++i) u300 += "\xC3\xBC";
  const std::vector<LineCase> cases = {
      {"line end kept", "abc\ndef\n", 600, {L"abc\n", L"def\n"}},
      {"last line without end", "abc\ndef", 600, {L"abc\n", L"def"}},
      {"599 fit, the LF is a line of its own", x599 + "\n", 600, {w599, L"\n"}},
      {"598 and LF fit", std::string(598, 'x') + "\n", 600, {std::wstring(598, L'x') + L"\n"}},
      {"interpreter skip size 499", std::string(1000, 'y') + "\n", 500,
       {std::wstring(499, L'y'), std::wstring(499, L'y'), L"yy\n"}},
      {"pre-pass size 199", std::string(250, 'z'), 200, {std::wstring(199, L'z'), std::wstring(51, L'z')}},
      {"CR LF reads as LF", "a\r\nb\r\n", 600, {L"a\n", L"b\n"}},
      {"CR LF counts one character", std::string(198, 'c') + "\r\n", 200,
       {std::wstring(198, L'c') + L"\n"}},
      {"lone CR kept", "a\rb\n", 600, {L"a\rb\n"}},
      {"blank lines", "\n\n", 600, {L"\n", L"\n"}},
      {"BOM skipped", "\xEF\xBB\xBFheight,120\n", 200, {L"height,120\n"}},
      {"BOM alone", "\xEF\xBB\xBF", 200, {}},
      {"BOM then an empty line", "\xEF\xBB\xBF\nx\n", 200, {L"\n", L"x\n"}},
      {"empty file", "", 600, {}},
      {"Windows-1252 line inside UTF-8",
       "Gr\xC3\xBC\xC3\x9F" "e\nGr\xFC\xDF" "e \x80\nna\xC3\xAFve\n",
       600, {L"Grüße\n", L"Grüße €\n", L"naïve\n"}},
      {"pieces count characters, not bytes", u300 + "\n", 200,
       {std::wstring(199, L'ü'), std::wstring(101, L'ü') + L"\n"}},
  };
  TempDevice folder{"files"};
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder.Root() / "skin.txt";
    WriteBytes(path, c.bytes);
    EXPECT_EQ(ReadAll(path, c.capacity), c.lines);

    // Text in memory reads exactly as the file does, line numbers and pieces included.
    TextFileReader file(path);
    TextLineSource text(c.bytes);
    const ReadLineRecord fromFile = ReadRecord(file, c.capacity);
    const ReadLineRecord fromText = ReadRecord(text, c.capacity);
    EXPECT_EQ(fromText.lines, c.lines);
    EXPECT_EQ(fromText.numbers, fromFile.numbers);
    EXPECT_EQ(fromText.continues, fromFile.continues);
  }
}

TEST(TextLineSourceTest, CountsPhysicalLinesAndMarksPieces) {
  TextLineSource text("abcdef\ng\n");
  const ReadLineRecord record = ReadRecord(text, 4);
  EXPECT_EQ(record.lines, (std::vector<std::wstring>{L"abc", L"def", L"\n", L"g\n"}));
  EXPECT_EQ(record.numbers, (std::vector<int>{1, 1, 1, 2}));
  EXPECT_EQ(record.continues, (std::vector<bool>{false, true, true, false}));
}

// The pieces a file reads as, worked out over the whole file at once: lines split after each
// LF, a leading BOM dropped, a final CR LF read as LF, each line decoded whole, then cut into
// pieces of capacity - 1 characters.
std::vector<std::wstring> ModelPieces(std::string bytes, std::size_t capacity) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  std::vector<std::wstring> pieces;
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\n', start);
    end = end == std::string::npos ? bytes.size() : end + 1;
    std::string line = bytes.substr(start, end - start);
    if (line.ends_with("\r\n")) line.erase(line.size() - 2, 1);
    const std::wstring text = DecodeTextLine(line);
    for (std::size_t at = 0; at < text.size(); at += capacity - 1) pieces.push_back(text.substr(at, capacity - 1));
    start = end;
  }
  return pieces;
}

// Lines longer than the reader's chunk: read in bounded memory, they still come back in the
// pieces the whole line gives, with their encoding judged over the whole line (one invalid
// byte near the end makes all of it Windows-1252), characters cut by a chunk's end kept whole,
// and a CR LF that straddles a chunk read as LF. A pipe, which cannot be read twice, gives the
// same pieces for a line of one encoding.
TEST(TextFileReaderTest, LinesLongerThanAChunkReadAsTheirWholeLine) {
  const std::size_t chunk = kTextLineChunkBytes;
  std::string euros;  // three-byte characters, so chunk ends fall inside them
  while (euros.size() < 2 * chunk + 100) euros += "\xE2\x82\xAC";
  std::string crAtChunkEnd(chunk - 1, 'c');
  crAtChunkEnd += "\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"ASCII, three chunks", std::string(3 * chunk + 17, 'a') + "\nnext\n"},
      {"UTF-8 across chunk ends", euros + "\n" + euros},
      {"one bad byte at the end", euros + "\xFF\n"},
      {"one bad byte at the start", "\xFF" + euros + "\n"},
      {"BOM then a long line", "\xEF\xBB\xBF" + euros + "\r\nshort\r\n"},
      {"short lines, then a long one", "x\nyy\n\xEF\xBB\xBF" + euros + "\xFF\nend\n"},
      {"CR LF straddling the chunk", crAtChunkEnd + "z\n"},
      {"CR LF just past the chunk", std::string(chunk, 'd') + "\r\n"},
      {"lone CR at the chunk end", std::string(chunk - 1, 'e') + "\rf\n"},
  };
  TempDevice folder{"files"};
  for (const std::size_t capacity : {std::size_t{600}, std::size_t{200}, chunk + 7}) {
    for (const auto& [name, bytes] : cases) {
      SCOPED_TRACE(std::string(name) + ", capacity " + std::to_string(capacity));
      const fs::path path = folder.Root() / "long.skn";
      WriteBytes(path, bytes);
      EXPECT_EQ(ReadAll(path, capacity), ModelPieces(bytes, capacity));
      TextLineSource text(bytes);
      EXPECT_EQ(ReadRecord(text, capacity).lines, ModelPieces(bytes, capacity));
    }
  }

  const fs::path pipe = folder.Root() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string piped = euros + "\r\n" + std::string(3 * chunk, 'p') + "\n";
  std::thread writer([&] { WriteBytes(pipe, piped); });
  EXPECT_EQ(ReadAll(pipe, 600), ModelPieces(piped, 600));
  writer.join();
}

TEST(TextFileReaderTest, MissingFileAndTinyBuffersReadNothing) {
  TempDevice folder{"files"};
  TextFileReader missing(folder.Root() / "none.skn");
  EXPECT_FALSE(missing.IsOpen());
  std::array<wchar_t, 600> buffer{L'q'};
  EXPECT_FALSE(missing.ReadLine(buffer));
  EXPECT_EQ(buffer[0], L'\0');

  WriteBytes(folder.Root() / "a.skn", "abc\n");
  TextFileReader reader(folder.Root() / "a.skn");
  std::array<wchar_t, 1> tiny{L'q'};
  EXPECT_FALSE(reader.ReadLine(tiny));  // no room for a character: never loops forever
  EXPECT_EQ(tiny[0], L'\0');
  std::array<wchar_t, 2> two{};
  ASSERT_TRUE(reader.ReadLine(two));
  EXPECT_EQ(std::wstring(two.data()), L"a");
}

// ---- Whole files -------------------------------------------------------------------------

TEST(WholeFileTest, WritesAtomicallyAndReadsBack) {
  TempDevice folder{"files"};
  const fs::path path = folder.Root() / "state.json";
  ASSERT_TRUE(WriteFileAtomically(path, std::string("one\0two", 7)));
  EXPECT_EQ(ReadFileBytes(path), std::string("one\0two", 7));

  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(WriteFileAtomically(path, "second"));
  EXPECT_EQ(ReadFileBytes(path), "second");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // the replacement keeps the permissions
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Root()), fs::directory_iterator()), 1);

  const Status failed = WriteFileContentsAtomically(folder.Root() / "no" / "such" / "x", "x");
  EXPECT_FALSE(failed);
  EXPECT_NE(failed.error().find("no/such/x"), std::string::npos);
}

TEST(WholeFileTest, MissingFileCarriesItsReason) {
  TempDevice folder{"files"};
  EXPECT_FALSE(ReadFileBytes(folder.Root() / "missing.reg").has_value());
  const Expected<std::string> read = ReadFileContents(folder.Root() / "missing.reg");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("missing.reg"), std::string::npos);
  EXPECT_NE(read.error().find("No such file"), std::string::npos);
}

// Unique names for temporary files and folders, private to their owner, and a second name
// that is given only while it is free.
TEST(WholeFileTest, UniqueEntriesAndSecondNames) {
  TempDevice folder{"files"};
  const auto mode = [](const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 07777u;
  };
  const Expected<fs::path> file = CreateUniqueFile(folder.Root(), "store.seed-");
  const Expected<fs::path> other = CreateUniqueFile(folder.Root(), "store.seed-");
  ASSERT_TRUE(file && other) << file.error() << other.error();
  EXPECT_NE(*file, *other);
  EXPECT_EQ(file->parent_path(), folder.Root());
  EXPECT_TRUE(file->filename().string().starts_with("store.seed-"));
  EXPECT_EQ(mode(*file), 0600u);
  EXPECT_EQ(fs::file_size(*file), 0u);
  const Expected<fs::path> sub = CreateUniqueFolder(folder.Root(), "device.new-");
  ASSERT_TRUE(sub) << sub.error();
  EXPECT_TRUE(fs::is_directory(*sub));
  EXPECT_EQ(mode(*sub), 0700u);

  WriteBytes(*file, "mine");
  WriteBytes(*other, "theirs");
  const fs::path name = folder.Root() / "registry.db";
  EXPECT_EQ(LinkUnlessTaken(*other, name).value(), true);
  EXPECT_EQ(LinkUnlessTaken(*file, name).value(), false);  // taken: the first stays
  EXPECT_EQ(ReadFileBytes(name), "theirs");

  const Expected<FileFacts> facts = ReadFileFacts(name);
  ASSERT_TRUE(facts) << facts.error();
  EXPECT_EQ(facts->size, 6u);
  EXPECT_GT(facts->modifiedNanoseconds, 0);

  const fs::path missing = folder.Root() / "missing";
  const Expected<fs::path> noFile = CreateUniqueFile(missing, "x");
  ASSERT_FALSE(noFile);
  EXPECT_EQ(noFile.error(), "cannot create a file in " + missing.string() + ": No such file or directory");
  const Expected<fs::path> noFolder = CreateUniqueFolder(missing, "x");
  ASSERT_FALSE(noFolder);
  EXPECT_EQ(noFolder.error(), "cannot create a folder in " + missing.string() + ": No such file or directory");
  const Expected<bool> noLink = LinkUnlessTaken(missing, folder.Root() / "copy");
  ASSERT_FALSE(noLink);
  EXPECT_EQ(noLink.error(), "cannot create " + (folder.Root() / "copy").string() + ": No such file or directory");
  const Expected<FileFacts> noFacts = ReadFileFacts(missing);
  ASSERT_FALSE(noFacts);
  EXPECT_EQ(noFacts.error(), "No such file or directory");
}

}  // namespace
}  // namespace bl

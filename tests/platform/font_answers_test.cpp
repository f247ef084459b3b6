/*
 * Checks that font matches worked out by fontconfig are kept in a file, reused by the next library
 * without loading fontconfig, and dropped once something they rest on changes. The library tests
 * follow one path: a private configuration is built and aged, a first library asks questions and
 * is destroyed, something may be changed, and a second library asks again. FontconfigLoads() tells
 * the two outcomes apart, 0 for kept answers and 1 for a fresh load, while comparing Answer values
 * shows that both routes give the same fonts. The configuration is reached through the process
 * environment, so objects that set variables must nest and unwind in reverse order. The format
 * tests at the end need no fonts: they pass a hand-made sample through the formatter and the
 * parser.
 */
#include "platform/linux/font_answers.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../common/temp_device.h"
#include "font_fixture.h"
#include "platform/fonts.h"

namespace bl {
namespace {

namespace fs = std::filesystem;
using testing::Describe;
using testing::TempDevice;

const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

// Sets an environment variable for one scope and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A copy would restore the variable a second time, at a moment nobody chose.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  // Empty means the variable was not set and gets unset again; a variable set to an empty string
  // is restored as such.
  std::optional<std::string> old_;
};

// Returns the file's bytes, or an empty string if it cannot be opened.
std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets a path's modification and access times an hour back, as an installed configuration
// would have them: a stamp this fresh would be too close to fontconfig's load to be kept.
void Age(const fs::path& path) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Index 0 is the access time and index 1 the modification time, as utimensat expects them.
  timespec times[2] = {now, now};
  times[0].tv_sec -= 3600;
  times[1].tv_sec -= 3600;
  // A failed assertion leaves only this function, so AgeAll goes on with its next path.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A private fontconfig configuration (FONTCONFIG_FILE) with a font folder of three DejaVu
// faces, a conf.d folder with one alias, an optional include that is missing and a font
// folder that does not exist yet, and a cache folder of its own.
class PrivateFontconfig {
 public:
  PrivateFontconfig() : folder_("font-answers") {
    const std::string root = folder_.Root().string();
    folder_.Write("fonts.conf",
                  "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                  "<fontconfig>\n  <dir>" + root + "/fonts</dir>\n  <dir>" + root + "/later-fonts</dir>\n"
                  "  <include ignore_missing=\"yes\">" + root + "/conf.d</include>\n"
                  "  <include ignore_missing=\"yes\">" + root + "/extra.conf</include>\n"
                  "  <cachedir>" + root + "/fc-cache</cachedir>\n</fontconfig>\n");
    folder_.Write("conf.d/10-panel.conf",
                  "<?xml version=\"1.0\"?>\n<fontconfig>\n  <alias binding=\"same\">\n"
                  "    <family>Panel Face</family>\n    <prefer><family>DejaVu Sans</family></prefer>\n"
                  "  </alias>\n</fontconfig>\n");
    folder_.MakeFolder("fonts");
    for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf"}) {
      fs::copy_file(kDejaVu / name, folder_.Path("fonts") / name);
    }
    // Ageing comes last, because creating a file inside a folder renews that folder's modification
    // time.
    AgeAll();
  }

  bool Made() const { return folder_.Made(); }
  TempDevice& Folder() { return folder_; }
  fs::path Path(std::string_view relative) const { return folder_.Path(relative); }
  fs::path AnswersFile() const { return folder_.Path("cache/font-answers"); }

  // Covers the files and folders the constructor made. The later-fonts folder and extra.conf are
  // left out since they do not exist, and utimensat would fail on them.
  void AgeAll() {
    for (const char* path : {"fonts.conf", "conf.d/10-panel.conf", "conf.d", "fonts/DejaVuSans.ttf",
                             "fonts/DejaVuSans-Bold.ttf", "fonts/DejaVuSans-Oblique.ttf", "fonts"}) {
      Age(folder_.Path(path));
    }
  }

  // An empty path selects this configuration's own answers file. The check is EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<FontLibrary> Open(const fs::path& answersFile = {}) {
    FontLibraryOptions options;
    options.answersFile = answersFile.empty() ? AnswersFile() : answersFile;
    std::string error;
    auto library = FontLibrary::Create(&error, options);
    EXPECT_TRUE(library) << error;
    return library;
  }

 private:
  TempDevice folder_;
  // Declared after folder_, whose path it needs, and therefore destroyed first: the variable is
  // restored before the folder goes. Only the path is needed here; the constructor body writes the
  // file afterwards.
  ScopedVariable file_{"FONTCONFIG_FILE", folder_.Path("fonts.conf").string()};
};

struct Question {
  const wchar_t* face;
  int weight;
  bool italic;
};
// Tests pick entries by index, so the order matters: 0 regular, 1 bold, 2 italic, 3 alias, 4
// substitute. Add new questions at the end.
const Question kQuestions[] = {
    {L"DejaVu Sans", FW_NORMAL, false},
    {L"DejaVu Sans", FW_BOLD, false},
    {L"DejaVu Sans", FW_NORMAL, true},
    {L"Panel Face", FW_NORMAL, false},   // the conf.d alias
    {L"No Such Face", FW_BOLD, true},    // fontconfig's substitute
};

// What a library made of a question: the face it matched and what it synthesises.
struct Answer {
  std::string family;
  std::string path;
  bool syntheticBold = false;
  bool syntheticItalic = false;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// Realizes the font at one fixed height and copies out what the tests compare, so the result
// outlives the library. A null font is reported as a failure and gives an empty Answer. In calls
// such as Ask(*config.Open(), ...) the library is a temporary, gone at the end of the statement.
Answer Ask(FontLibrary& library, const Question& question) {
  auto font = library.Realize(Describe(question.face, -13, question.weight, question.italic));
  EXPECT_TRUE(font);
  if (!font) return {};
  return {font->FamilyName(), font->FilePath(), font->SyntheticBold(), font->SyntheticItalic()};
}

TEST(FontAnswers, KeptAnswersEqualFontconfigsWithoutLoadingIt) {
  PrivateFontconfig config;
  ASSERT_TRUE(config.Made()) << config.Folder().Error();

  auto first = config.Open();
  std::vector<Answer> fontconfigs;
  for (const Question& question : kQuestions) fontconfigs.push_back(Ask(*first, question));
  EXPECT_EQ(first->FontconfigLoads(), 1);
  EXPECT_EQ(fontconfigs[3].family, "DejaVu Sans");
  EXPECT_TRUE(fontconfigs[1].path.starts_with(config.Path("fonts").string())) << fontconfigs[1].path;
  // The library is destroyed before its file is examined, so the test also holds if the answers
  // are written as late as the destructor.
  first.reset();

  struct stat info {};
  ASSERT_EQ(::stat(config.AnswersFile().c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto second = config.Open();
  // Checked before and after the questions: neither opening the library nor answering from the
  // file may load fontconfig.
  EXPECT_EQ(second->FontconfigLoads(), 0);
  for (std::size_t i = 0; i < std::size(kQuestions); ++i) {
    EXPECT_EQ(Ask(*second, kQuestions[i]), fontconfigs[i]) << i;
  }
  EXPECT_EQ(second->FontconfigLoads(), 0);
}

TEST(FontAnswers, AQuestionNotKeptLoadsFontconfigOnceAndIsKeptToo) {
  PrivateFontconfig config;
  ASSERT_TRUE(config.Made()) << config.Folder().Error();
  // Seeds the file with the regular face only, which leaves bold and italic unknown to the next
  // library.
  Ask(*config.Open(), kQuestions[0]);

  auto second = config.Open();
  const Answer regular = Ask(*second, kQuestions[0]);
  EXPECT_EQ(second->FontconfigLoads(), 0);
  const Answer bold = Ask(*second, kQuestions[1]);
  const Answer italic = Ask(*second, kQuestions[2]);
  // Two unknown questions cost one load, not two: the count goes from 0 to 1 at the first and
  // stays there.
  EXPECT_EQ(second->FontconfigLoads(), 1);
  second.reset();

  auto third = config.Open();
  // The regular answer came from the file and the other two from the load, so this shows that new
  // answers join the old ones instead of replacing them.
  EXPECT_EQ(Ask(*third, kQuestions[0]), regular);
  EXPECT_EQ(Ask(*third, kQuestions[1]), bold);
  EXPECT_EQ(Ask(*third, kQuestions[2]), italic);
  EXPECT_EQ(third->FontconfigLoads(), 0);
}

TEST(FontAnswers, AChangeToWhatTheAnswersDependOnAsksFontconfigAgain) {
  struct Case {
    const char* what;
    std::function<void(PrivateFontconfig&)> change;
  };
  // Each change touches one thing and runs against a fresh configuration, so a failure points at a
  // single dependency.
  const Case cases[] = {
      {"the configuration file is touched",
       [](PrivateFontconfig& c) { ::utimensat(AT_FDCWD, c.Path("fonts.conf").c_str(), nullptr, 0); }},
      {"conf.d gains a file",
       [](PrivateFontconfig& c) { c.Folder().Write("conf.d/20-more.conf", "<fontconfig/>\n"); }},
      {"a missing optional include appears",
       [](PrivateFontconfig& c) { c.Folder().Write("extra.conf", "<fontconfig/>\n"); }},
      {"a configured font folder that was missing appears",
       [](PrivateFontconfig& c) { c.Folder().MakeFolder("later-fonts"); }},
      {"a font is installed",
       [](PrivateFontconfig& c) {
         fs::copy_file(kDejaVu / "DejaVuSansMono.ttf", c.Path("fonts/DejaVuSansMono.ttf"));
       }},
      {"a chosen font file is rewritten in place",
       [](PrivateFontconfig& c) {
         // The content is read before the stream truncates the file. The same bytes go back, so
         // the size ends up equal and the file's time stamps have to give the rewrite away.
         const std::string bytes = Slurp(c.Path("fonts/DejaVuSans.ttf"));
         std::ofstream(c.Path("fonts/DejaVuSans.ttf"), std::ios::binary | std::ios::trunc) << bytes;
       }},
      {"a chosen font file is removed",
       [](PrivateFontconfig& c) { fs::remove(c.Path("fonts/DejaVuSans-Oblique.ttf")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateFontconfig config;
    ASSERT_TRUE(config.Made()) << config.Folder().Error();
    {
      // The inner scope destroys the seeding library before the change is made.
      auto seed = config.Open();
      for (const Question& question : kQuestions) Ask(*seed, question);
    }
    c.change(config);
    auto after = config.Open();
    for (const Question& question : kQuestions) Ask(*after, question);
    // Five questions share the one load; 0 would mean that outdated answers were used.
    EXPECT_EQ(after->FontconfigLoads(), 1);
  }
}

TEST(FontAnswers, AnotherEnvironmentAsksFontconfigAgain) {
  PrivateFontconfig config;
  ASSERT_TRUE(config.Made()) << config.Folder().Error();
  Ask(*config.Open(), kQuestions[0]);
  // Set after the seeding run, so the kept answers belong to the environment without this value.
  ScopedVariable language("FC_LANG", "de");
  auto after = config.Open();
  Ask(*after, kQuestions[0]);
  EXPECT_EQ(after->FontconfigLoads(), 1);
}

TEST(FontAnswers, AMainConfigurationThatAppearsIsRead) {
  PrivateFontconfig config;
  ASSERT_TRUE(config.Made()) << config.Folder().Error();
  // Without its file fontconfig falls back to a built-in configuration.
  ScopedVariable missing("FONTCONFIG_FILE", config.Path("later.conf").string());
  // The bold face must come from outside the private font folder, which proves that the private
  // configuration was not in use.
  EXPECT_FALSE(Ask(*config.Open(), kQuestions[1]).path.starts_with(config.Path("fonts").string()));
  // The copy works under its new name because the configuration holds absolute paths.
  fs::copy_file(config.Path("fonts.conf"), config.Path("later.conf"));
  auto after = config.Open();
  EXPECT_EQ(Ask(*after, kQuestions[1]).path, config.Path("fonts/DejaVuSans-Bold.ttf").string());
  EXPECT_EQ(after->FontconfigLoads(), 1);
}

TEST(FontAnswers, AChangeJustBeforeLoadingIsNotKept) {
  PrivateFontconfig config;
  ASSERT_TRUE(config.Made()) << config.Folder().Error();
  // Fresh stamps could hide a change fontconfig did not see: nothing is kept.
  ::utimensat(AT_FDCWD, config.Path("fonts").c_str(), nullptr, 0);
  Ask(*config.Open(), kQuestions[0]);
  // Nothing may be written at all, not merely written and ignored later.
  EXPECT_FALSE(fs::exists(config.AnswersFile()));
  auto again = config.Open();
  // No question has been asked yet: without usable answers, opening the library already loads
  // fontconfig.
  EXPECT_EQ(again->FontconfigLoads(), 1);
  again.reset();

  // Once the change is older, the answers are kept.
  config.AgeAll();
  Ask(*config.Open(), kQuestions[0]);
  auto kept = config.Open();
  Ask(*kept, kQuestions[0]);
  EXPECT_EQ(kept->FontconfigLoads(), 0);
}

TEST(FontAnswers, ADamagedOrOversizedFileIsIgnoredAndRewritten) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> damage;
  };
  // Each entry turns a good file into a bad one. The garbage string is given its length of 10
  // because the zero bytes at its end would otherwise be lost, and "without its end" cuts the 4
  // characters of the closing "end" line. The oversized file exceeds the limit by the length of
  // the good text.
  const Case cases[] = {
      {"garbage", [](const std::string&) { return std::string("\x89PNG\r\n\x1a\n\0\0", 10); }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"cut off", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
      {"without its end", [](const std::string& good) { return good.substr(0, good.size() - 4); }},
      {"something after the end", [](const std::string& good) { return good + "end\n"; }},
      {"a bad number",
       [](const std::string& good) {
         std::string bad = good;
         bad.replace(bad.find("answer 400"), 10, "answer 4x0");
         return bad;
       }},
      {"oversized",
       [](const std::string& good) { return good + std::string(kMaxFontAnswersBytes, '#'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateFontconfig config;
    ASSERT_TRUE(config.Made()) << config.Folder().Error();
    const Answer expected = Ask(*config.Open(), kQuestions[0]);
    const std::string good = Slurp(config.AnswersFile());
    ASSERT_NE(good.find("answer 400"), std::string::npos);
    // The temporary stream is closed at the end of the statement, so the damage is on disk before
    // the next library opens.
    std::ofstream(config.AnswersFile(), std::ios::binary | std::ios::trunc) << c.damage(good);

    auto damaged = config.Open();
    EXPECT_EQ(Ask(*damaged, kQuestions[0]), expected);
    EXPECT_EQ(damaged->FontconfigLoads(), 1);
    damaged.reset();
    // Byte equality requires the output to be reproducible: the same question over unchanged
    // sources must give the same text.
    EXPECT_EQ(Slurp(config.AnswersFile()), good);

    auto rewritten = config.Open();
    EXPECT_EQ(Ask(*rewritten, kQuestions[0]), expected);
    EXPECT_EQ(rewritten->FontconfigLoads(), 0);
  }
}

TEST(FontAnswers, AnUnwritableCacheWorksAsWithoutOne) {
  PrivateFontconfig config;
  ASSERT_TRUE(config.Made()) << config.Folder().Error();
  // The cache folder's place is taken by a file.
  const fs::path blocked = config.Folder().Write("blocked", "") / "font-answers";
  // The path runs through a regular file, so nothing can be stored there. The second run therefore
  // loads fontconfig again, yet the answers stay right.
  for (int run = 0; run < 2; ++run) {
    auto library = config.Open(blocked);
    const Answer answer = Ask(*library, kQuestions[1]);
    EXPECT_EQ(answer.family, "DejaVu Sans");
    EXPECT_EQ(library->FontconfigLoads(), 1);
  }
}

TEST(FontAnswers, ExplicitFontFilesKeepTheirOwnConfiguration) {
  TempDevice folder("font-files");
  ASSERT_TRUE(folder.Made()) << folder.Error();
  FontLibraryOptions options;
  options.fontFiles = {kDejaVu / "DejaVuSans.ttf"};
  options.answersFile = folder.Path("font-answers");
  std::string error;
  auto library = FontLibrary::Create(&error, options);
  ASSERT_TRUE(library) << error;
  // A face that does not exist can only resolve to the one file supplied.
  EXPECT_EQ(Ask(*library, kQuestions[4]).path, (kDejaVu / "DejaVuSans.ttf").string());
  EXPECT_EQ(library->FontconfigLoads(), 0);
  EXPECT_FALSE(fs::exists(options.answersFile));
}

// ---- the file's format ----

FontAnswers Sample() {
  // The values are picked for their edge cases: a variable that is unset beside one that is empty,
  // a source that does not exist, a path with a literal percent sign, newline, tab and non-ASCII
  // bytes, a negative time, and an empty family name.
  FontAnswers answers;
  answers.fontconfigVersion = 21401;
  answers.environment = {{"HOME", "/home/a b"}, {"FONTCONFIG_FILE", std::nullopt}, {"LANG", ""}};
  answers.sources = {{"/etc/fonts/fonts.conf", true, 2745, 1678437335000000000, 1678437335123456789},
                     {"/home/a b/.fonts", false, 0, 0, 0},
                     {"/odd/%20\n\t\xc3\xa9", true, 1, -5, 7}};
  answers.caches = {{"/var/cache/fontconfig", true, 4096, 8, 9}};
  answers.answers = {{{"DejaVu Sans", 700, false},
                      {"/usr/share/fonts/DejaVuSans-Bold.ttf", 0, "DejaVu Sans", 200, 0},
                      {"/usr/share/fonts/DejaVuSans-Bold.ttf", true, 708920, 1, 2}},
                     {{"Caf\xc3\xa9 %", 400, true},
                      {"/f/n.ttc", 3, "", 80, 110},
                      {"/f/n.ttc", true, 5, 6, 7}}};
  return answers;
}

void ExpectSame(const FontAnswers& a, const FontAnswers& b) {
  EXPECT_TRUE(SameBasis(a, b));
  // Stops here when the counts differ, so the loop cannot index past the end of b.
  ASSERT_EQ(a.answers.size(), b.answers.size());
  for (std::size_t i = 0; i < a.answers.size(); ++i) {
    EXPECT_EQ(a.answers[i].question, b.answers[i].question);
    EXPECT_EQ(a.answers[i].choice, b.answers[i].choice);
    EXPECT_EQ(a.answers[i].fontFile, b.answers[i].fontFile);
  }
}

TEST(FontAnswersFormat, RoundTripsOddPathsAndNames) {
  const std::string text = FormatFontAnswers(Sample());
  EXPECT_EQ(text.find('\t'), std::string::npos);
  auto parsed = ParseFontAnswers(text);
  ASSERT_TRUE(parsed);
  ExpectSame(*parsed, Sample());
}

TEST(FontAnswersFormat, RejectsWhatItWouldNotHaveWritten) {
  const std::string good = FormatFontAnswers(Sample());
  // Changes the first occurrence only. A pattern that is not found fails the test, so a case
  // cannot go stale unnoticed when the format changes.
  auto replaced = [&good](std::string_view from, std::string_view to) {
    std::string bad = good;
    const std::size_t at = bad.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) bad.replace(at, from.size(), to);
    return bad;
  };
  // Takes off the closing "end" line, adds one answer more than the limit under distinct face
  // names, then closes the text again, so the count is what is put to the test.
  std::string tooMany = good.substr(0, good.size() - 4);
  for (std::size_t i = 0; i <= kMaxFontAnswers; ++i) {
    tooMany += "answer 400 0 F" + std::to_string(i) + " 0 80 0 F 1 1 1 1 /f.ttf\n";
  }
  tooMany += "end\n";
  // The rule behind these cases is one spelling per value: +700, 0700 and -0 are refused although
  // they name valid numbers, as are needless or lower-case escapes. Weights 0 and 1001 fall just
  // outside the accepted range. A second number of -1 in a source is refused, while the sample's
  // third number of -5 must round-trip. Records keep the order env, source, cache, answer, end.
  const std::string cases[] = {
      "",
      replaced("brightleaf font answers 1", "brightleaf font answers 2"),
      replaced("fontconfig 21401\n", ""),
      replaced("end\n", ""),
      good + "\n",
      good + "end\n",
      replaced("answer 700 0", "answer 0 0"),
      replaced("answer 700 0", "answer 1001 0"),
      replaced("answer 700 0", "answer 700 2"),
      replaced("answer 700 0", "answer +700 0"),
      replaced("answer 700 0", "answer 0700 0"),
      replaced("answer 700 0 DejaVu%20Sans 0", "answer 700 0 DejaVu%20Sans -0"),
      replaced("answer 700 0 DejaVu%20Sans", "answer 700 0 DejaVu Sans"),
      replaced("DejaVu%20Sans", "DejaVu%2"),
      replaced("DejaVu%20Sans", "DejaVu%zzSans"),
      replaced("DejaVu%20Sans", "DejaVu%41Sans"),   // needless escape
      replaced("%C3%A9", "%c3%a9"),                 // lower-case hex
      replaced("env HOME =", "env HOME "),
      replaced("env FONTCONFIG_FILE -", "env FONT-CONFIG -"),
      replaced("source 0 0 0 0 ", "source 0 0 0 "),
      replaced("source 0 0 0 0 /home", "source 0 -1 0 0 /home"),
      replaced("answer 700", "env LANG -\nanswer 700"),  // records out of their order
      replaced("end\n", "source 1 1 1 1 /x\nend\n"),
      replaced("end\n", "cache 1 1 1 1 /x\nend\n"),
      replaced("cache 1", "cache 1 1"),
      tooMany,
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(ParseFontAnswers(text)) << text;
  }
}

}  // namespace
}  // namespace bl

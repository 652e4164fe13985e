// The program from its start entry: opening the directory file (created,
// rebuilt, refused), the main menu it leads to, and the two menus' keys.
// Each case runs the whole program in a folder of its own on the virtual
// terminal; the screen is the one shown when the key script ran out (or
// when the program ended).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/program_fixture.h"
#include "files/directory_fixture.h"
#include "files/files.h"
#include "platform/platform.h"
#include "testing/platform_doubles.h"

namespace korvel::app::testing {
namespace {

namespace fs = std::filesystem;
namespace vt = platform::virtualterm;
namespace key = platform::key;
using files::testing::TempFolder;

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The browse tables and the reports stand in as procedures that return at
// once: these tests are about the menus that call them.
exec::Returned ReturnsAtOnce() { return exec::RETURN(0, exec::kOmitted); }
void DeclareNothing(exec::TableBuilder& b, uint16_t procedure, int) {
  b.ProcedureHeader(procedure, 0);
}
std::vector<exec::ProcedureDefinition> Chosen() {
  std::vector<exec::ProcedureDefinition> out;
  for (const char* name : {"SHO_NAME", "SHO_NUMBER", "SHO_TYPE", "SHO_DESC",
                           "RPT_NAME", "RPT_NUMBER", "RPT_TYPE", "RPT_DESC"}) {
    out.push_back({"", name, DeclareNothing, ReturnsAtOnce});
  }
  return out;
}

Outcome RunWith(const std::string& folder, std::vector<uint16_t> keys,
                std::function<void()> before = nullptr) {
  RunOptions o;
  o.folder = folder;
  o.replace = Chosen();
  o.script = [keys] {
    for (uint16_t k : keys) vt::PushKey(k);
  };
  o.before = std::move(before);
  return RunProgram(o);
}

// Cells that differ from what is expected, "row,column: got/expected".
struct Check {
  std::string faults;
  int count = 0;  // cells that differ (the first ten are told)
  void Cell(const Screen& s, int row, int column, uint8_t ch, uint8_t attr) {
    if (s.Char(row, column) == ch && s.Attr(row, column) == attr) return;
    if (++count > 10) return;
    char line[80];
    std::snprintf(line, sizeof line,
                  "%d,%d: got %02X/%02X expected %02X/%02X\n", row, column,
                  s.Char(row, column), s.Attr(row, column), ch, attr);
    faults += line;
  }
  void Text(const Screen& s, int row, int column, const std::string& text,
            uint8_t attr) {
    for (size_t i = 0; i < text.size(); ++i) {
      Cell(s, row, column + static_cast<int>(i), static_cast<uint8_t>(text[i]),
           attr);
    }
  }
  void Blank(const Screen& s, int row, int column, int columns, uint8_t attr) {
    Text(s, row, column, std::string(static_cast<size_t>(columns), ' '), attr);
  }
};

// The main menu over the cleared screen: the window on rows 2-24, columns
// 20-60 (its corners, title and version), today's date (5 March 1991 on
// the fixture's clock) on row 5 from column 37, and everything around it
// blank in light grey on black.
void MainMenu(const Screen& s, Check* c) {
  c->Cell(s, 2, 20, 0xC9, 0x30);
  c->Cell(s, 2, 60, 0xBB, 0x30);
  c->Cell(s, 19, 20, 0xBA, 0x30);
  c->Cell(s, 19, 21, 0xCD, 0x30);
  c->Cell(s, 24, 20, 0xC8, 0x30);
  c->Cell(s, 24, 60, 0xBC, 0x30);
  c->Text(s, 3, 32, "Fennimarlowvistrad", 0x0E);
  c->Text(s, 4, 36, "Version 23", 0x34);
  c->Text(s, 5, 37, " 3/05/91", 0x30);
  c->Blank(s, 1, 1, 80, 0x07);
  c->Blank(s, 25, 1, 80, 0x07);
  for (int row = 2; row <= 24; ++row) {
    c->Blank(s, row, 1, 19, 0x07);
    c->Blank(s, row, 61, 20, 0x07);
  }
}
std::string MainMenuFaults(const Screen& s) {
  Check c;
  MainMenu(s, &c);
  return c.faults;
}

// The reports menu as it opens over the main menu from "Print Reports":
// rows 1-14, columns 47-73.
void ReportsMenu(const Screen& s, Check* c) {
  c->Cell(s, 1, 47, 0xC9, 0x30);
  c->Cell(s, 1, 73, 0xBB, 0x30);
  c->Cell(s, 14, 47, 0xC8, 0x30);
  c->Cell(s, 14, 73, 0xBC, 0x30);
  c->Text(s, 2, 52, "Fennimarlowvistrad", 0x0E);
  c->Text(s, 12, 59, "Quit", 0x31);
}

// The "Program Stop" dialog with `message` on row 13 (centred in columns
// 18-63), the opening message still on row 25.
std::string StopDialogFaults(const Screen& s, const std::string& message) {
  std::string faults;
  const std::string row13 = s.Text(13, 18, 46);
  const size_t first = row13.find_first_not_of(' ');
  const size_t last = row13.find_last_not_of(' ');
  const std::string shown =
      first == std::string::npos ? "" : row13.substr(first, last - first + 1);
  if (shown != message) faults += "row 13: [" + shown + "]\n";
  if (s.Row(15).find("Press Esc to quit program, Enter to continue") ==
      std::string::npos) {
    faults += "row 15: [" + s.Row(15) + "]\n";
  }
  return faults;
}

// The opening message: "OPENING FILE: BBS.DAT" (21 characters) centred in
// 80 columns, from column 31, in light grey on black.
void OpeningMessage(const Screen& s, Check* c) {
  c->Blank(s, 25, 1, 30, 0x07);
  c->Text(s, 25, 31, "OPENING FILE: BBS.DAT", 0x07);
  c->Blank(s, 25, 52, 29, 0x07);
}

// ---------------------------------------------------------------------------
// Opening the directory file.

TEST(ProgramStart, NoDirectoryFileIsCreatedEmptyAndTheMainMenuFollows) {
  TempFolder folder;
  const Outcome run = RunWith(folder.path(), {});
  EXPECT_EQ(run.exit_code, kScriptDone);
  EXPECT_EQ(MainMenuFaults(run.screen), "") << run.screen.Dump();
  for (const char* name :
       {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04"}) {
    EXPECT_TRUE(fs::exists(folder.File(name))) << name;
  }
  EXPECT_TRUE(ReadDirectory(folder.path()).empty());
  EXPECT_EQ(run.bells, 0);
}

TEST(ProgramStart, MissingOrDamagedKeyFilesAreRebuiltAndRow25Cleared) {
  const std::vector<Entry> entries = {{"ALPHA", 5551234, "HST", "First"},
                                      {"BRAVO", 5559876, "V32", "Second"}};
  struct Case {
    const char* name;
    std::function<void(const TempFolder&)> damage;
  };
  const Case cases[] = {
      {"key file 2 missing",
       [](const TempFolder& f) { fs::remove(f.File("BBS.K02")); }},
      {"key files 1 and 4 missing",
       [](const TempFolder& f) {
         fs::remove(f.File("BBS.K01"));
         fs::remove(f.File("BBS.K04"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    WriteDirectory(folder.path(), entries);
    c.damage(folder);
    const Outcome run = RunWith(folder.path(), {});
    EXPECT_EQ(run.exit_code, kScriptDone);
    EXPECT_EQ(MainMenuFaults(run.screen), "") << run.screen.Dump();
    const std::vector<Entry> back = ReadDirectory(folder.path());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].name, "BRAVO");
    EXPECT_GT(fs::file_size(folder.File("BBS.K02")), 0u);
    EXPECT_GT(fs::file_size(folder.File("BBS.K04")), 0u);
  }
}

// A rebuild that finds two equal names (a unique key) fails: the
// reversed rebuild message stays on row 25 under the "Cannot Build" dialog.
TEST(ProgramStart, ARebuildThatFindsDuplicatesEndsInTheCannotBuildDialog) {
  TempFolder folder;
  WriteDirectory(folder.path(), {{"ALPHA", 5551234, "HST", "First"},
                                 {"ZULUX", 5559876, "V32", "Second"}});
  std::string data = Bytes(folder.File("BBS.DAT"));
  const size_t at = data.find("ZULUX");
  ASSERT_NE(at, std::string::npos);
  data.replace(at, 5, "ALPHA");
  WriteBytes(folder.File("BBS.DAT"), data);
  fs::remove(folder.File("BBS.K01"));

  const Outcome run = RunWith(folder.path(), {});
  EXPECT_EQ(run.exit_code, kScriptDone);
  EXPECT_EQ(StopDialogFaults(run.screen,
                             "'Cannot Build BBS.DAT - Error: CREATES DUPLICA"),
            "")
      << run.screen.Dump();
  // "REBUILDING KEY FILES FOR BBS.DAT", 32 characters, from column 25 in
  // black on light grey.
  Check c;
  c.Blank(run.screen, 25, 1, 24, 0x70);
  c.Text(run.screen, 25, 25, "REBUILDING KEY FILES FOR BBS.DAT", 0x70);
  c.Blank(run.screen, 25, 57, 24, 0x70);
  EXPECT_EQ(c.faults, "");
  EXPECT_EQ(run.error, 40);  // CREATES DUPLICATE KEY
}

// Files that cannot be used: the "Cannot Open" dialog over the opening
// message, with the name and as much of the reason as its 46 columns
// hold; Enter shows it again, Esc ends the program; the file is left as it
// was.
TEST(ProgramStart, AFileThatCannotBeUsedIsRefusedWithTheCannotOpenDialog) {
  struct Case {
    const char* name;
    std::function<void(const TempFolder&)> make;  // in the folder
    std::function<void()> before;                 // in the program
    uint16_t error;
    const char* dialog;  // what the dialog shows of the message
  };
  const auto directory = [](const TempFolder& f) {
    WriteDirectory(f.path(), {{"ALPHA", 5551234, "HST", "First"}});
  };
  const Case cases[] = {
      {"opened read-only", directory,
       [] {
         platform::faults::Install();
         platform::faults::FailNextCall(platform::faults::Call::kOpen, EACCES);
       },
       67,  // FILE OPENED READ-ONLY
       "'Cannot Open BBS.DAT - Error: FILE OPENED READ"},
      {"on a read-only medium", directory,
       [] {
         platform::faults::Install();
         platform::faults::FailNextCall(platform::faults::Call::kOpen, EROFS);
       },
       67, "'Cannot Open BBS.DAT - Error: FILE OPENED READ"},
      {"of another program",
       [&](const TempFolder& f) {
         directory(f);
         std::string data = Bytes(f.File("BBS.DAT"));
         data[files::kHdrAttributes] = static_cast<char>(
             data[files::kHdrAttributes] | files::kAttrRefused);
         WriteBytes(f.File("BBS.DAT"), data);
       },
       nullptr, 27, "'Cannot Open BBS.DAT - Error: DATA FILE DOES N"},
      {"a key file damaged",
       [&](const TempFolder& f) {
         directory(f);
         WriteBytes(f.File("BBS.K04"), "");
       },
       nullptr, 38, "'Cannot Open BBS.DAT - Error: INVALID KEY FILE"},
  };
  for (const Case& c : cases) {
    for (const uint16_t last : {key::kNone, key::kEnter, key::kEsc}) {
      SCOPED_TRACE(std::string(c.name) + ", then key " + std::to_string(last));
      TempFolder folder;
      c.make(folder);
      const std::string before = Bytes(folder.File("BBS.DAT"));
      std::vector<uint16_t> keys;
      if (last != key::kNone) keys.push_back(last);
      if (last == key::kEnter) keys.push_back(key::kEnter);
      const Outcome run = RunWith(folder.path(), keys, c.before);
      if (last == key::kEsc) {
        EXPECT_EQ(run.exit_code, 0);
      } else {
        EXPECT_EQ(run.exit_code, kScriptDone);
        EXPECT_EQ(run.error, c.error);
        EXPECT_EQ(StopDialogFaults(run.screen, c.dialog), "")
            << run.screen.Dump();
        Check opening;
        OpeningMessage(run.screen, &opening);
        EXPECT_EQ(opening.faults, "");
      }
      EXPECT_EQ(Bytes(folder.File("BBS.DAT")), before);
    }
  }
}

// A data file whose header cannot be read is beyond a refusal: the file
// engine halts the program with the "Program Halt" report naming the
// file, and the file is left as it was.
TEST(ProgramStart, AnUnreadableHeaderHaltsTheProgram) {
  TempFolder folder;
  WriteBytes(folder.File("BBS.DAT"), std::string(600, 'x'));
  const Outcome run = RunWith(folder.path(), {});
  EXPECT_EQ(run.exit_code, kScriptDone);  // waiting in the halt window
  EXPECT_NE(run.screen.Dump().find("ERROR CODE:36 INVALID DATA FILE"),
            std::string::npos)
      << run.screen.Dump();
  EXPECT_EQ(Bytes(folder.File("BBS.DAT")), std::string(600, 'x'));
}

// A folder where the file cannot be made: the "Cannot Create" dialog, and
// nothing of the file left behind.
TEST(ProgramStart, AFileThatCannotBeCreatedEndsInTheCannotCreateDialog) {
  struct Case {
    const char* name;
    std::function<void(const TempFolder&)> make;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"the data file refused", [](const TempFolder&) {},
       [] {
         platform::faults::Install();
         platform::faults::FailNextCall(platform::faults::Call::kCreate,
                                        EACCES);
       }},
      {"on a read-only medium", [](const TempFolder&) {},
       [] {
         platform::faults::Install();
         platform::faults::FailNextCall(platform::faults::Call::kCreate, EROFS);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    c.make(folder);
    const Outcome run = RunWith(folder.path(), {}, c.before);
    EXPECT_EQ(run.exit_code, kScriptDone);
    EXPECT_EQ(StopDialogFaults(
                  run.screen, "'Cannot Create BBS.DAT - Error: ACCESS DENIED'"),
              "")
        << run.screen.Dump();
    for (const char* name :
         {"BBS.DAT", "BBS.K01", "BBS.K02", "BBS.K03", "BBS.K04"}) {
      EXPECT_FALSE(fs::exists(folder.File(name))) << name;
    }
  }
}

// ---------------------------------------------------------------------------
// The menus.

TEST(Menus, KeysLeaveOrStayAsTheMenusDecide) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    bool ends;             // the program ends (exit code 0)
    bool reports_showing;  // else the main menu alone
  };
  const Case cases[] = {
      {"Ctrl-Esc in the main menu", {key::kCtrlEsc}, true, false},
      {"Esc in the main menu: field 2, field 1, out", {key::kEsc}, true, false},
      {"Quit", {'q', key::kEnter}, true, false},
      {"Ctrl-Enter on Quit passes through and quits",
       {'q', key::kCtrlEnter},
       true,
       false},
      {"a browse chosen comes back to the menu", {key::kEnter}, false, false},
      {"Print Reports opens the reports menu", {'p', key::kEnter}, false, true},
      {"the reports menu's Quit",
       {'p', key::kEnter, 'q', key::kEnter},
       false,
       false},
      {"Esc in the reports menu", {'p', key::kEnter, key::kEsc}, false, false},
      {"Ctrl-Esc in the reports menu leaves only it",
       {'p', key::kEnter, key::kCtrlEsc},
       false,
       false},
      {"Ctrl-Enter on the reports menu's Quit",
       {'p', key::kEnter, 'q', key::kCtrlEnter},
       false,
       false},
      {"a report chosen comes back to the reports menu",
       {'p', key::kEnter, key::kEnter},
       false,
       true},
      {"back in the main menu, then out",
       {'p', key::kEnter, key::kEsc, key::kEsc},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const Outcome run = RunWith(folder.path(), c.keys);
    EXPECT_EQ(run.bells, 0);
    if (c.ends) {
      EXPECT_EQ(run.exit_code, 0);
      continue;
    }
    EXPECT_EQ(run.exit_code, kScriptDone);
    Check check;
    if (c.reports_showing) {
      ReportsMenu(run.screen, &check);
      check.Cell(run.screen, 2, 20, 0xC9, 0x30);  // the main menu under it
      check.Text(run.screen, 3, 32, "Fennimarlowvist", 0x0E);
    } else {
      MainMenu(run.screen, &check);
    }
    EXPECT_EQ(check.faults, "") << run.screen.Dump();
  }
}

// The menu starts again on the item chosen last.
TEST(Menus, TheMenuComesBackOnTheItemChosenLast) {
  TempFolder folder;
  // Show BBS By Desc comes back; Down twice from it is Quit (from the
  // first item it would be the browse by type).
  const Outcome run =
      RunWith(folder.path(), {key::kDown, key::kDown, key::kDown, key::kEnter,
                              key::kDown, key::kDown, key::kEnter});
  EXPECT_EQ(run.exit_code, 0);
}

// Thousands of keys at once, as typed ahead or pasted, are taken in order:
// a key lost or moved leaves the program somewhere else at the end.
TEST(Menus, AKeyFloodOrAPasteIsTakenInOrderWithNothingLost) {
  {
    SCOPED_TRACE("4000 keys typed ahead");
    TempFolder folder;
    std::vector<uint16_t> keys;
    for (int i = 0; i < 1000; ++i) {
      keys.insert(keys.end(), {'p', key::kEnter, 'q', key::kEnter});
    }
    keys.insert(keys.end(), {'q', key::kEnter});
    const Outcome run = RunWith(folder.path(), keys);
    EXPECT_EQ(run.exit_code, 0);
  }
  {
    SCOPED_TRACE("a paste of 5000 characters");
    TempFolder folder;
    RunOptions o;
    o.folder = folder.path();
    o.script = [] {
      vt::PushBytes("\x1b[200~" + std::string(4999, 's') + "q\x1b[201~");
      vt::PushKey(key::kEnter);
    };
    const Outcome run = RunProgram(o);
    EXPECT_EQ(run.exit_code, 0);
  }
}

}  // namespace
}  // namespace korvel::app::testing

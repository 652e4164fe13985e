#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/exec.h"
#include "screen/screen.h"
#include "screen_fixture.h"
#include "values/values.h"

namespace korvel::screen {
namespace {

using exec::Op;
using exec::TableBuilder;

class Accepting : public ScreenTest {
 protected:
  // A full screen of `count` text fields, field k on row k, each with a
  // five-character variable; `flags` gives each field's flags.
  Op Fields(int count, std::vector<uint16_t> flags = {}) {
    TableBuilder b(TableBuilder::Scope::kLocal);
    Op pic = b.Picture(values::StringPicture(5));
    for (int k = 0; k < count; ++k) vars_.push_back(b.StringVar(5));
    ScreenBuilder s(b);
    for (int k = 0; k < count; ++k) {
      uint16_t f = k < static_cast<int>(flags.size()) ? flags[k] : 0;
      s.Entry(k + 1, 1, f, 0x07, 0x70, pic, vars_[k]);
    }
    Op screen = s.Emit();
    Use(b);
    return screen;
  }
  std::vector<Op> vars_;
};

TEST_F(Accepting, RowsOfARepeatGroupAreEditedInTurnAndUpGoesBackARow) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op index = b.ByteVar(1);
  Op pic = b.Picture(values::StringPicture(3));
  Op left = b.StringVar(3), right = b.StringVar(3);
  ScreenBuilder s(b);
  int rows = s.Group(5, 1, 3, 1, 1, 0, index, 1, 2, 2);
  s.Entry(5, 1, 0, 0x07, 0x70, pic, left, kNoItem, rows);
  s.Entry(5, 10, 0, 0x07, 0x70, pic, right, kNoItem, rows);
  Op screen = s.Emit();
  Use(b);
  OPENSCREEN(screen);

  struct Step {
    std::vector<uint16_t> keys;
    int32_t field;  // the field ACCEPT completes
    int32_t index;  // the index variable afterwards
  };
  const std::vector<Step> steps = {
      {{'a', key::kEnter}, 1, 1},
      {{'b', key::kEnter}, 2, 1},       // end of row 1: on to row 2
      {{key::kUp, key::kEnter}, 2, 1},  // Up in row 2: back to row 1
      {{key::kEnter}, 1, 2},
      {{'c', key::kEnter}, 2, 2},
      {{key::kEnter}, 1, 3},
      {{key::kEnter}, 2, 3},  // the last row: past the end of the list
      {{key::kEnter}, 1, 3},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    for (uint16_t k : steps[i].keys) vt::PushKey(k);
    EXPECT_EQ(Accept(), steps[i].field);
    EXPECT_EQ(Number(index), steps[i].index);
    EXPECT_TRUE(vt::ScriptDone());
  }
  // One variable per field: each row starts from what the last one left.
  EXPECT_EQ(Chars(5, 1, 12), "a        b  ");
  EXPECT_EQ(Chars(6, 1, 12), "a        c  ");
  EXPECT_EQ(Chars(7, 1, 12), "a        c  ");
  EXPECT_EQ(Text(right), "c  ");
}

TEST_F(Accepting, BackwardsFromTheFirstFieldBeepsAndStaysThere) {
  OPENSCREEN(Fields(2));
  EXPECT_EQ(AcceptWith({key::kEsc, key::kEnter}), 1);
  EXPECT_EQ(vt::Bells(), 1);
  EXPECT_EQ(AcceptWith({key::kUp, key::kEnter}), 1);  // back from field 2
  EXPECT_EQ(vt::Bells(), 1);
}

TEST_F(Accepting, AFieldNamingWhereToGoBackGoesThere) {
  // Field 3 goes back to field 1 (a constant holding 1), over field 2.
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op one = b.ShortConst(1);
  Op pic = b.Picture(values::StringPicture(5));
  Op v = b.StringVar(5);
  ScreenBuilder s(b);
  s.Entry(1, 1, 0, 0x07, 0x70, pic, v);
  s.Entry(2, 1, 0, 0x07, 0x70, pic, v);
  s.Entry(3, 1, 0, 0x07, 0x70, pic, v, one);
  Op screen = s.Emit();
  Use(b);
  OPENSCREEN(screen);
  EXPECT_EQ(AcceptWith({key::kEnter}), 1);
  EXPECT_EQ(AcceptWith({key::kEnter}), 2);
  EXPECT_EQ(AcceptWith({key::kUp, 'x', key::kEnter}), 1);
  EXPECT_EQ(Chars(1, 1, 5), "x    ");
}

TEST_F(Accepting, GotoFieldAwayFromTheLastFieldForgetsTheFieldsBetween) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op one = b.ShortConst(1), four = b.ShortConst(4);
  Op pic = b.Picture(values::StringPicture(5));
  Op v = b.StringVar(5);
  ScreenBuilder s(b);
  for (int k = 1; k <= 4; ++k) s.Entry(k, 1, 0, 0x07, 0x70, pic, v);
  Op screen = s.Emit();
  Use(b);
  OPENSCREEN(screen);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(AcceptWith({key::kEnter}), k);
  GOTOFIELD(one);
  EXPECT_EQ(AcceptWith({key::kEnter}), 1);
  GOTOFIELD(four);  // fields 2 and 3 are no longer entered
  EXPECT_EQ(AcceptWith({key::kUp, key::kEnter}), 1);
  EXPECT_EQ(vt::Bells(), 0);  // stepping over fields past the first
}

TEST_F(Accepting, FieldsWithoutPictureArePassedOverForwards) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op v = b.StringVar(5);
  ScreenBuilder s(b);
  s.Entry(1, 1, 0, 0x07, 0x70, kNoItem, kNoItem);
  s.Entry(2, 1, 0, 0x07, 0x70, b.Picture(values::StringPicture(5)), v);
  Op screen = s.Emit();
  Use(b);
  OPENSCREEN(screen);
  EXPECT_EQ(Accept(), 1);  // no key read
  EXPECT_EQ(LastKey(), 0);
  // Esc in field 2 goes back over field 1, which is passed over again.
  EXPECT_EQ(AcceptWith({key::kEsc}), 1);
  EXPECT_EQ(LastKey(), key::kEsc);
  CURRENTFIELD();
  EXPECT_EQ(Pop(), 1);
}

TEST_F(Accepting, TrapKeysEndTheFieldAsEnterAndKeepTheirCode) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op ctrl_esc = b.ShortConst(key::kCtrlEsc);
  Op ctrl_enter = b.ShortConst(key::kCtrlEnter);
  Op f5 = b.ShortConst(key::F(5)), f2 = b.ShortConst(key::F(2));
  Op pic = b.Picture(values::StringPicture(5));
  Op v = b.StringVar(5);
  ScreenBuilder s(b);
  s.Entry(1, 1, kFieldRequired, 0x07, 0x70, pic, v);
  s.Entry(2, 1, 0, 0x07, 0x70, pic, v);
  Op screen = s.Emit();
  Use(b);
  TRAPKEY(ctrl_esc);
  TRAPKEY(ctrl_enter);
  TRAPKEY(f5, f2);  // a range, either order
  OPENSCREEN(screen);
  // A required field left blank with a trap key goes without the check.
  EXPECT_EQ(AcceptWith({key::kCtrlEsc}), 1);
  LASTKEY();
  EXPECT_EQ(Pop(), key::kCtrlEsc);
  EXPECT_EQ(vt::Bells(), 0);
  EXPECT_EQ(AcceptWith({key::F(3)}), 2);
  EXPECT_EQ(LastKey(), key::F(3));
  TRAPKEY();  // forgotten
  vt::PushKey(key::kCtrlEsc);
  EXPECT_EQ(ReadKey(), key::kCtrlEsc);
}

TEST_F(Accepting, TheTrapTableTakesSixteenRanges) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  std::vector<Op> codes;
  for (int k = 0; k < 17; ++k) codes.push_back(b.ShortConst(3000 + k));
  Use(b);
  for (Op c : codes) TRAPKEY(c);
  vt::PushKeys({3015, 3016});
  EXPECT_EQ(ReadKey(), key::kEnter);
  EXPECT_EQ(LastKey(), 3015);
  EXPECT_EQ(ReadKey(), 3016);  // the 17th was not taken
}

TEST_F(Accepting, PassThroughCompletesFieldsUntilARequiredOneIsBlank) {
  Op screen = Fields(3, {0, kFieldRequired, 0});
  OPENSCREEN(screen);
  SetText(vars_[0], "ONE");
  GOTOFIELD();
  EXPECT_EQ(Accept(), 1);
  EXPECT_EQ(LastKey(), 0);
  EXPECT_EQ(Text(vars_[0]), "ONE  ");
  // Field 2 is required and blank: pass-through ends there and it waits.
  vt::PushKeys({'Z', key::kEnter});
  EXPECT_EQ(Accept(), 2);
  EXPECT_EQ(vt::Bells(), 1);
  EXPECT_EQ(Text(vars_[1]), "Z    ");
  EXPECT_EQ(AcceptWith({key::kEnter}), 3);  // waits for a key again
  EXPECT_TRUE(vt::ScriptDone());
}

// The forms' Ctrl-Enter: a trap key ends the field without its checks,
// the procedure takes every slot into its variable and runs the remaining
// fields in pass-through, where a required field that is blank stops it.
TEST_F(Accepting, CtrlEnterRunsTheRemainingFieldsChecks) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op ctrl_enter = b.ShortConst(key::kCtrlEnter);
  Op here = b.ShortConst(-16384);
  Op name = b.StringVar(8), phone = b.DecimalVar(13, 0), kind = b.StringVar(4);
  ScreenBuilder s(b);
  s.Entry(1, 1, kFieldRequired | kFieldUpperCase, 0x07, 0x70,
          b.Picture(values::StringPicture(8)), name);
  s.Entry(2, 1, kFieldRequired, 0x07, 0x70,
          b.Picture(values::TelephonePicture()), phone);
  s.Entry(3, 1, 0, 0x07, 0x70, b.Picture(values::StringPicture(4)), kind);
  Op screen = s.Emit();
  Use(b);
  TRAPKEY(ctrl_enter);
  OPENSCREEN(screen);
  vt::PushKeys({'a', 'b', key::kCtrlEnter});
  EXPECT_EQ(Accept(), 1);
  EXPECT_EQ(LastKey(), key::kCtrlEnter);
  EXPECT_EQ(Text(name), "        ");  // a trap key leaves the variable
  TAKEFIELDS();
  EXPECT_EQ(Text(name), "AB      ");
  GOTOFIELD(here);
  GOTOFIELD();
  EXPECT_EQ(LastKey(), 0);
  EXPECT_EQ(Accept(), 1);  // the name again, now checked
  EXPECT_EQ(Text(name), "AB      ");
  // The number is required and 0: pass-through stops and it waits.
  vt::PushKeys({'5', '5', '5', '1', '2', '1', '2', key::kEnter});
  EXPECT_EQ(Accept(), 2);
  EXPECT_EQ(vt::Bells(), 1);
  EXPECT_EQ(Number(phone), 5551212);
  EXPECT_EQ(AcceptWith({key::kEnter}), 3);
  EXPECT_TRUE(vt::ScriptDone());
}

TEST_F(Accepting, GotoFieldOfTheFieldJustCompletedEndsPassThrough) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op here = b.ShortConst(-16384), zero = b.ShortConst(0);
  Op pic = b.Picture(values::StringPicture(5));
  Op v = b.StringVar(5);
  ScreenBuilder s(b);
  s.Entry(1, 1, 0, 0x07, 0x70, pic, v);
  s.Entry(2, 1, 0, 0x07, 0x70, pic, v);
  Op screen = s.Emit();
  Use(b);
  OPENSCREEN(screen);
  GOTOFIELD(zero);  // nothing completed yet: field 1
  exec::PENDINGFIELD();
  EXPECT_EQ(Pop(), 1);
  EXPECT_EQ(AcceptWith({key::kEnter}), 1);
  GOTOFIELD();
  GOTOFIELD(here);  // the field just completed: pass-through ends
  EXPECT_EQ(AcceptWith({key::kEnter}), 1);
  EXPECT_TRUE(vt::ScriptDone());
}

TEST_F(Accepting, PauseFieldsShowTheirPromptAndLeaveByTheirKey) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op prompt = b.StringConst("Press a key");
  Op two = b.ShortConst(2);
  Op pic = b.Picture(values::StringPicture(5));
  Op v = b.StringVar(5);
  ScreenBuilder s(b);
  s.Entry(1, 1, 0, 0x07, 0x70, pic, v);
  s.Pause(3, 5, 0x4F, prompt);
  Op screen = s.Emit();
  Use(b);
  OPENSCREEN(screen);
  put_cells("under", 3, 5, 0x07, 0);
  EXPECT_EQ(AcceptWith({key::kEnter}), 1);
  struct Case {
    uint16_t key;
    int32_t field;
  };
  for (const Case& c : std::vector<Case>{
           {'x', 2}, {key::kEnter, 2}, {key::kUp, 1}, {key::kEsc, 1}}) {
    SCOPED_TRACE(c.key);
    GOTOFIELD(two);
    vt::PushKey(c.key);
    if (c.field == 1) vt::PushKey(key::kEnter);
    EXPECT_EQ(Accept(), c.field);
    if (c.field == 2) {
      EXPECT_EQ(vt::RowText(3).substr(4, 11), "Press a key");  // while waiting
    }
    EXPECT_EQ(Chars(3, 5, 11), "under      ");
  }
}

TEST_F(Accepting, F1GoesToTheHelpTopicOrReachesTheProgram) {
  static std::string topic_seen;
  topic_seen.clear();
  GetEntryHooks().help = [](std::string_view topic) {
    topic_seen = std::string(topic);
  };
  TableBuilder b(TableBuilder::Scope::kLocal);
  Op topic = b.StringConst("NAMES");
  ScreenBuilder s(b);
  s.help = topic;
  Op with_help = s.Emit();
  ScreenBuilder t(b);
  Op without = t.Emit();
  Use(b);
  OPENSCREEN(with_help);
  vt::PushKeys({key::kF1, 'q'});
  ASK();
  EXPECT_EQ(topic_seen, "NAMES");
  EXPECT_EQ(LastKey(), 'q');
  OPENSCREEN(without);
  vt::PushKey(key::kF1);
  ASK();
  EXPECT_EQ(LastKey(), key::kF1);
  GetEntryHooks().help = nullptr;
}

TEST_F(Accepting, KeyWaitingLooksWithoutTaking) {
  KEYWAITING();
  EXPECT_EQ(Pop(), 0);
  vt::PushKey('A');
  KEYWAITING();
  EXPECT_EQ(Pop(), 'A');
  ASK();
  EXPECT_EQ(LastKey(), 'A');
  KEYWAITING();
  EXPECT_EQ(Pop(), 0);
}

TEST_F(Accepting, KeyIsTestsTheLastKeyLeavingNoStackBehind) {
  vt::PushKey(key::kCtrlEsc);
  ASK();
  struct Case {
    int16_t code;
    bool is;
  };
  const Case cases[] = {
      {key::kEsc, false}, {key::kCtrlEsc, true}, {key::kCtrlEnter, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(KeyIs(c.code), c.is);
    EXPECT_EQ(exec::ComparisonResult() == 0, c.is);
    EXPECT_EQ(exec::NumberDepth(), 0u);
    EXPECT_EQ(exec::TruthDepth(), 0u);
  }
}

TEST_F(Accepting, AScreenWithoutFieldsReturnsAtOnce) {
  TableBuilder b(TableBuilder::Scope::kLocal);
  ScreenBuilder s(b);
  Op screen = s.Emit();
  Use(b);
  OPENSCREEN(screen);
  EXPECT_EQ(Accept(), 0);
  CURRENTFIELD();
  EXPECT_EQ(Pop(), 0);
}

TEST_F(Accepting, AcceptWithoutAnOpenScreenHalts) {
  EXPECT_EXIT(ACCEPT(), testing::ExitedWithCode(255), "NO OPEN SCREEN");
}

}  // namespace
}  // namespace korvel::screen

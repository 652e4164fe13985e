/*
 * Feeds the byte strings a terminal sends to KeyDecoder and compares the 16-bit key codes that
 * come out. Most tests are tables of Case rows handed to Check, which has Decode run each row
 * twice, whole and byte by byte, on a new decoder each time. Tests about waiting drive one decoder
 * by hand instead, since there the state left between Feed, PendingMs and Expire is what matters.
 * The last test covers how the escape delay is read from the environment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace korvel::platform {
namespace {

namespace k = key;

// Break and suspend requests come out in the same vector as key codes, so their place among the
// keys can be compared too.
constexpr uint16_t kBrk = kBreakRequest;
constexpr uint16_t kSusp = kSuspendRequest;

// One table row. The bytes are a std::string, and a literal converted to one ends at its first
// NUL, which is why the row for the zero byte builds its string with a length.
struct Case {
  std::string bytes;
  // The whole expected output in order. An empty list means the bytes are swallowed without giving
  // a code, which is a result of its own and not a missing expectation.
  std::vector<uint16_t> codes;
  // Needed by rows that end inside a sequence: a lone ESC may still begin one, so it gives its
  // code only once Expire is called.
  bool pause = false;  // a pause after the bytes (Expire)
};

// "\x1b[A" as "ESC [ A" for failure messages.
std::string Show(const std::string& bytes) {
  std::string out;
  // Read as unsigned so that bytes from 0x80 up compare as large values and print as two hex
  // digits; 0xC3 sign-extended would print as ffffffc3.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    if (c == 0x1B) {
      out += "ESC";
    } else if (c < 0x20 || c >= 0x7F) {
      // Four characters and the terminator are the longest result, as in \xc3.
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Builds its own decoder for every call, so a pending sequence or prefix from one row can't change
// the next.
std::vector<uint16_t> Decode(const DecoderOptions& options, const Case& c,
                             bool byte_by_byte) {
  KeyDecoder decoder(options);
  std::vector<uint16_t> out;
  if (byte_by_byte) {
    // The one-character string is built by count, so a zero byte is fed as a byte and does not
    // become an empty string.
    for (char b : c.bytes) decoder.Feed(std::string(1, b), &out);
  } else {
    decoder.Feed(c.bytes, &out);
  }
  // Expire comes only after the last byte. In the byte-by-byte pass no timeout is simulated
  // between bytes, so both passes must agree.
  if (c.pause) decoder.Expire(&out);
  return out;
}

// Every case gives its codes whether the bytes arrive together or one at a
// time.
void Check(const DecoderOptions& options, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.bytes) + (c.pause ? " <pause>" : ""));
    EXPECT_EQ(Decode(options, c, false), c.codes);
    // Catches state lost between calls: ESC [ A is fed here as three separate strings and must
    // still give a single Up.
    EXPECT_EQ(Decode(options, c, true), c.codes);
  }
}

// Characters outside ASCII come out as one-byte codes, so the two UTF-8 bytes of e acute become
// 0x82, and a character without such a code is dropped. The two line ends differ: CR is Enter and
// LF is Ctrl-Enter. By default 0x7F is Backspace and 0x08 Ctrl-Backspace; erase_is_ctrl_h changes
// the latter.
TEST(KeyDecoder, TypedCharactersAndControlBytes) {
  Check(DecoderOptions{},
        {
            {"a", {'a'}},
            {"A", {'A'}},
            {" ~", {' ', '~'}},
            {"\xc3\xa9", {0x82}},      // e acute, UTF-8
            {"\xe2\x96\x91", {0xB0}},  // light shade
            {"\xe2\x82\xac", {}},      // the euro sign has no code
            {"\r", {k::kEnter}},
            {"\t", {k::kTab}},
            {"\x7f", {k::kBackspace}},
            {"\x08", {k::kCtrlBackspace}},
            {"\n", {k::kCtrlEnter}},
            {std::string(1, '\0'), {k::kCtrlSpace}},
            {"\x01", {k::Ctrl('A')}},
            {"\x11", {k::Ctrl('Q')}},
            {"\x1c", {k::kCtrlBackslash}},
            {"\x1f", {k::kCtrlMinus}},
            {"\x03", {kBrk}},
            {"\x1a", {kSusp}},
            {"\x1b", {k::kEsc}, true},
            {"\x1b\x1b", {k::kEsc, k::kEsc}, true},
        });
}

// The same key may arrive in several forms: Home as ESC [ H, ESC O H or ESC [ 1 ~. The numbers of
// the function keys are not consecutive, since 16 and 22 are skipped: F5 is 15, F6 is 17, F10 is
// 21 and F11 is 23. Computing a key from its number must allow for both gaps.
TEST(KeyDecoder, XtermCursorEditingAndFunctionKeys) {
  Check(DecoderOptions{},
        {
            {"\x1b[A", {k::kUp}},       {"\x1b[B", {k::kDown}},
            {"\x1b[C", {k::kRight}},    {"\x1b[D", {k::kLeft}},
            {"\x1b[H", {k::kHome}},     {"\x1b[F", {k::kEnd}},
            {"\x1bOA", {k::kUp}},       {"\x1bOH", {k::kHome}},
            {"\x1b[1~", {k::kHome}},    {"\x1b[2~", {k::kIns}},
            {"\x1b[3~", {k::kDel}},     {"\x1b[4~", {k::kEnd}},
            {"\x1b[5~", {k::kPgUp}},    {"\x1b[6~", {k::kPgDn}},
            {"\x1bOP", {k::F(1)}},      {"\x1bOS", {k::F(4)}},
            {"\x1b[15~", {k::F(5)}},    {"\x1b[21~", {k::F(10)}},
            {"\x1b[23~", {k::F(11)}},   {"\x1b[24~", {k::F(12)}},
            {"\x1b[Z", {k::kShiftTab}}, {"\x1b[A\x1b[B", {k::kUp, k::kDown}},
            {"\x1bOQ", {k::F(2)}},      {"\x1bOR", {k::F(3)}},
            {"\x1b[17~", {k::F(6)}},    {"\x1b[18~", {k::F(7)}},
            {"\x1b[19~", {k::F(8)}},    {"\x1b[20~", {k::F(9)}},
            {"\x1b[11~", {k::F(1)}},    {"\x1b[12~", {k::F(2)}},
            {"\x1b[13~", {k::F(3)}},    {"\x1b[14~", {k::F(4)}},
        });
}

// The modifier parameter is 1 plus a sum of Shift 1, Alt 2 and Ctrl 4. So 5 is Ctrl, 6 is Ctrl
// with Shift and gives the Ctrl code, and 7 is Alt with Ctrl and gives the Alt code. Shift is
// ignored on cursor keys, but Ctrl or Alt on a key without such a code gives nothing rather than
// the plain key. Function key codes run on from F1, so Shift-F5 is kShiftF1 + 4.
TEST(KeyDecoder, XtermModifierParameters) {
  Check(DecoderOptions{},
        {
            {"\x1b[1;5H", {k::kCtrlHome}},
            {"\x1b[1;5F", {k::kCtrlEnd}},
            {"\x1b[1;5D", {k::kCtrlLeft}},
            {"\x1b[1;5C", {k::kCtrlRight}},
            {"\x1b[5;5~", {k::kCtrlPgUp}},
            {"\x1b[6;5~", {k::kCtrlPgDn}},
            {"\x1b[1;2A", {k::kUp}},  // Shift with a cursor key: the key
            {"\x1b[2;2~", {k::kIns}},
            {"\x1b[1;5A", {}},  // Ctrl-Up has no code
            {"\x1b[1;3D", {}},  // nor Alt-Left
            {"\x1b[1;2P", {k::kShiftF1}},
            {"\x1b[1;5P", {k::kCtrlF1}},
            {"\x1b[1;3P", {k::kAltF1}},
            {"\x1b[15;2~", {k::kShiftF1 + 4}},
            {"\x1b[24;5~", {k::kCtrlF1 + 11}},
            {"\x1b[24;7~", {k::kAltF1 + 11}},  // Alt before Ctrl
            {"\x1b[1;6P", {k::kCtrlF1}},       // Ctrl before Shift
            {"\x1bO5P", {k::kCtrlF1}},
            {"\x1b[23;2~", {k::kShiftF1 + 10}},
            {"\x1b[24;2~", {k::kShiftF1 + 11}},
            {"\x1b[13;5~", {k::kCtrlF1 + 2}},  // F3 as kitty sends it
            {"\x1b[1;2Z", {k::kShiftTab}},
            {"\x1b[3;5~", {}},  // Ctrl-Del has no code
        });
}

// The letters p to y stand for the digits 0 to 9, so y is p + 9. A modifier stands between the O
// and the letter: 2 for Shift, 5 for Ctrl. Digits, point and slash come out as plain characters,
// while star, plus and minus keep codes of their own.
TEST(KeyDecoder, KeypadInApplicationMode) {
  Check(DecoderOptions{}, {
                              {"\x1bOM", {k::kEnter}},
                              {"\x1bOj", {k::kKeypadStar}},
                              {"\x1bOk", {k::kKeypadPlus}},
                              {"\x1bOm", {k::kKeypadMinus}},
                              {"\x1bO2k", {k::kShiftKeypadPlus}},
                              {"\x1bO2m", {k::kShiftKeypadMinus}},
                              {"\x1bO2M", {k::kShiftEnter}},
                              {"\x1bO5M", {k::kCtrlEnter}},
                              {"\x1bOp", {'0'}},
                              {"\x1bOy", {'9'}},
                              {"\x1bOn", {'.'}},
                              {"\x1bOo", {'/'}},
                              {"\x1bOE", {}},  // the centre key
                          });
}

// ESC before a character means Alt, and letters of either case give one code. ESC before a whole
// sequence is Alt as well, so ESC ESC [ 11 ~ is Alt-F1, but ESC ESC x is Esc and then Alt-X. ESC O
// also begins keypad sequences and becomes Alt-O only after a pause. Some literals are split
// because a hex escape takes in every hex digit that follows: unsplit, the 1 would become part of
// the escape.
TEST(KeyDecoder, AltAsAnEscPrefix) {
  Check(DecoderOptions{}, {
                              {"\x1bx", {k::Alt('X')}},
                              {"\x1bX", {k::Alt('X')}},
                              {"\x1b"
                               "1",
                               {k::kAltBase + '1'}},
                              {"\x1b"
                               "0",
                               {k::kAltBase + '0'}},
                              {"\x1b-", {k::kAltMinus}},
                              {"\x1b=", {k::kAltEquals}},
                              {"\x1bz", {k::Alt('Z')}},
                              {"\x1b"
                               "9",
                               {k::kAltBase + '9'}},
                              {"\x1b\t", {}},  // Alt-Tab has no code
                              {"\x1b,", {}},
                              {"\x1b\r", {}},
                              {"\x1b\x1bx", {k::kEsc, k::Alt('X')}},
                              {"\x1b\x1b[11~", {k::kAltF1}},
                              {"\x1b\x1b[A", {}},  // Alt-Up has no code
                              {"\x1bO", {k::Alt('O')}, true},
                          });
}

// The flavour changes what the same bytes mean: ESC O R is F3 in the xterm table and the keypad's
// star here, and ESC Tab is Shift-Tab here but nothing elsewhere. F1 to F5 have a second bracket,
// so after ESC [ [ one more byte must be read before the sequence ends. Shifted function keys
// start at 25, and 34 is Shift-F8, not Shift-F10, because two numbers between them are skipped.
TEST(KeyDecoder, LinuxConsoleForms) {
  DecoderOptions linux_console;
  linux_console.flavour = TerminalFlavour::kLinuxConsole;
  Check(linux_console, {
                           {"\x1b[[A", {k::F(1)}},
                           {"\x1b[[B", {k::F(2)}},
                           {"\x1b[[C", {k::F(3)}},
                           {"\x1b[[D", {k::F(4)}},
                           {"\x1b[[E", {k::F(5)}},
                           {"\x1b[23~", {k::F(11)}},
                           {"\x1b[24~", {k::F(12)}},
                           {"\x1b[A", {k::kUp}},
                           {"\x1b[B", {k::kDown}},
                           {"\x1b[2~", {k::kIns}},
                           {"\x1b[3~", {k::kDel}},
                           {"\x1b[5~", {k::kPgUp}},
                           {"\x1b[6~", {k::kPgDn}},
                           {"\x1bOM", {k::kEnter}},
                           {"\x1b\x1b[[A", {k::kAltF1}},
                           {"\x1d\x1b[5~", {k::kCtrlPgUp}},
                           {"\x1d\x1b[6~", {k::kCtrlPgDn}},
                           {"\x1b[17~", {k::F(6)}},
                           {"\x1b[25~", {k::kShiftF1}},
                           {"\x1b[34~", {k::kShiftF1 + 7}},
                           {"\x1b[1~", {k::kHome}},
                           {"\x1b[4~", {k::kEnd}},
                           {"\x1bOR", {k::kKeypadStar}},
                           {"\x1bOS", {k::kKeypadMinus}},
                           {"\x1bOl", {k::kKeypadPlus}},
                           {"\x1bOQ", {'/'}},
                           {"\x1bOP", {}},  // Num Lock
                           {"\x1b[[Z", {}},
                           {"\x1b\t", {k::kShiftTab}},
                           {"\x1b[G", {}},  // the keypad's centre key
                       });
}

// Here the final byte carries the modifier: ~ for none, $ for Shift, ^ for Ctrl and @ for both,
// where Ctrl wins. Numbers from 25 up are already shifted keys: 25 ~ is Shift-F3, so 25 ^ is Ctrl
// with Shift and gives Ctrl-F3. Cursor keys show a modifier by a lower-case letter, after [ for
// Shift and after O for Ctrl.
TEST(KeyDecoder, RxvtForms) {
  DecoderOptions rxvt;
  rxvt.flavour = TerminalFlavour::kRxvt;
  Check(rxvt, {
                  {"\x1b[7~", {k::kHome}},
                  {"\x1b[8~", {k::kEnd}},
                  {"\x1b[5^", {k::kCtrlPgUp}},
                  {"\x1b[7^", {k::kCtrlHome}},
                  {"\x1b[8^", {k::kCtrlEnd}},
                  {"\x1b[2$", {k::kIns}},
                  {"\x1b[11^", {k::kCtrlF1}},
                  {"\x1b[23$", {k::kShiftF1 + 10}},
                  {"\x1b[25~", {k::kShiftF1 + 2}},
                  {"\x1b[34~", {k::kShiftF1 + 9}},
                  {"\x1bOd", {k::kCtrlLeft}},
                  {"\x1bOc", {k::kCtrlRight}},
                  {"\x1b[a", {k::kUp}},
                  {"\x1b[11~", {k::F(1)}},
                  {"\x1b[14~", {k::F(4)}},
                  {"\x1b[24$", {k::kShiftF1 + 11}},
                  {"\x1b[24^", {k::kCtrlF1 + 11}},
                  {"\x1b[25^", {k::kCtrlF1 + 2}},  // Ctrl-Shift-F3
                  {"\x1b[23@", {k::kCtrlF1 + 10}},
                  {"\x1b[6^", {k::kCtrlPgDn}},
                  {"\x1b[3$", {k::kDel}},
                  {"\x1b[8$", {k::kEnd}},
                  {"\x1b[7@", {k::kCtrlHome}},
                  {"\x1b[Z", {k::kShiftTab}},
                  {"\x1b\x1b[11~", {k::kAltF1}},
                  {"\x1bOa", {}},  // Ctrl-Up has no code
                  {"\x1b\t", {}},  // Alt-Tab; only the console means Shift-Tab
              });
}

// The parameters are a fixed 27, the modifier and the character's code, in that order. This form
// tells apart keys that share a control byte: 104 with Ctrl is Ctrl-H and 127 with Ctrl is
// Ctrl-Backspace. Ctrl with c must still end as a break request, just as the byte 0x03 does.
TEST(KeyDecoder, ModifyOtherKeysForms) {
  Check(DecoderOptions{}, {
                              {"\x1b[27;5;13~", {k::kCtrlEnter}},
                              {"\x1b[27;5;27~", {k::kCtrlEsc}},
                              {"\x1b[27;2;13~", {k::kShiftEnter}},
                              {"\x1b[27;2;27~", {k::kShiftEsc}},
                              {"\x1b[27;2;9~", {k::kShiftTab}},
                              {"\x1b[27;5;9~", {}},  // Ctrl-Tab has no code
                              {"\x1b[27;5;127~", {k::kCtrlBackspace}},
                              {"\x1b[27;2;127~", {k::kShiftBackspace}},
                              {"\x1b[27;5;32~", {k::kCtrlSpace}},
                              {"\x1b[27;2;32~", {k::kShiftSpace}},
                              {"\x1b[27;3;97~", {k::Alt('A')}},
                              {"\x1b[27;6;65~", {k::Ctrl('A')}},
                              {"\x1b[27;5;99~", {kBrk}},
                              {"\x1b[27;5;91~", {k::kCtrlLeftBracket}},
                              {"\x1b[27;5;104~", {k::Ctrl('H')}},
                              {"\x1b[27;5;109~", {k::Ctrl('M')}},
                              {"\x1b[27;5;50~", {k::kCtrl2}},
                          });
}

// The character's code comes first and the modifier second, again 1 plus a sum of bits. 69 is 1 +
// 4 + 64, Ctrl with Caps Lock, and counts as Ctrl; 9 is 1 + 8, Super, and drops the key. A part
// after a colon is the event type: 3 is a release and must give nothing, or one keystroke would
// count twice. Keypad keys have large codes of their own and fold into the ordinary ones, so 57399
// is the digit 0.
TEST(KeyDecoder, KittyKeyboardProtocol) {
  Check(DecoderOptions{},
        {
            {"\x1b[27u", {k::kEsc}},
            {"\x1b[27;5u", {k::kCtrlEsc}},
            {"\x1b[27;2u", {k::kShiftEsc}},
            {"\x1b[13;5u", {k::kCtrlEnter}},
            {"\x1b[13;2u", {k::kShiftEnter}},
            {"\x1b[127;2u", {k::kShiftBackspace}},
            {"\x1b[9;2u", {k::kShiftTab}},
            {"\x1b[32;2u", {k::kShiftSpace}},
            {"\x1b[97;5u", {k::Ctrl('A')}},
            {"\x1b[105;5u", {k::Ctrl('I')}},  // not Tab
            {"\x1b[99;5u", {kBrk}},
            {"\x1b[122;5u", {kSusp}},
            {"\x1b[97;3u", {k::Alt('A')}},
            {"\x1b[97;4u", {k::Alt('A')}},
            {"\x1b[49;3u", {k::kAltBase + '1'}},
            {"\x1b[92;5u", {k::kCtrlBackslash}},
            {"\x1b[91;5u", {k::kCtrlLeftBracket}},
            {"\x1b[50;5u", {k::kCtrl2}},
            {"\x1b[45;5u", {k::kCtrlMinus}},
            {"\x1b[106;5u", {k::Ctrl('J')}},
            {"\x1b[122;3u", {k::Alt('Z')}},
            {"\x1b[48;3u", {k::kAltBase + '0'}},
            {"\x1b[61;3u", {k::kAltEquals}},
            {"\x1b[57412;2u", {k::kShiftKeypadMinus}},
            {"\x1b[57414;5u", {k::kCtrlEnter}},
            {"\x1b[57414u", {k::kEnter}},
            {"\x1b[57411u", {k::kKeypadStar}},
            {"\x1b[57413;2u", {k::kShiftKeypadPlus}},
            {"\x1b[57399u", {'0'}},
            {"\x1b[57362;5u", {kBrk}},  // Ctrl-Pause is Ctrl-Break
            {"\x1b[57361;5u", {k::kCtrlPrtSc}},
            {"\x1b[97;5:3u", {}},             // a release
            {"\x1b[97;69u", {k::Ctrl('A')}},  // Caps Lock does not count
            {"\x1b[105;9u", {}},              // Super
            {"\x1b[233u", {0x82}},            // e acute by code point
            {"\x1b[57441u", {}},              // Shift alone
        });
}

// The byte 0x1D adds Ctrl to the next key and 0x1E adds Shift, for terminals that can't send the
// combination. The prefix gives no code by itself, and typed twice it gives its own key. With both
// prefixes before F1 the result is Ctrl-F1, by the same order of precedence as for modifier
// parameters.
TEST(KeyDecoder, PrefixKeysAddCtrlOrShift) {
  Check(DecoderOptions{},
        {
            {"\x1d\x1b", {k::kCtrlEsc}, true},
            {"\x1d\r", {k::kCtrlEnter}},
            {"\x1d\x1b[H", {k::kCtrlHome}},
            {"\x1dx", {k::Ctrl('X')}},
            {"\x1d\x7f", {k::kCtrlBackspace}},
            {"\x1d\x1d", {k::kCtrlRightBracket}},
            {"\x1e\x1b", {k::kShiftEsc}, true},
            {"\x1e\r", {k::kShiftEnter}},
            {"\x1e ", {k::kShiftSpace}},
            {"\x1e\x1bOP", {k::kShiftF1}},
            {"\x1e\x1e", {k::kCtrl6}},
            {"\x1d\x1e\x1bOP", {k::kCtrlF1}},
            {"\x1b[93;5u\r", {k::kCtrlEnter}},  // the prefix as kitty sends it
            {"\x1d", {}, true},                 // a prefix waits for its key
        });
}

// Pasted text must not act as commands: between the markers a tab becomes a space, line ends are
// dropped, and 0x03 is not a break. An ESC may begin the end marker, so what follows it has to be
// held back. When ESC [ 20 turns out to be followed by x, the held characters are given as text
// without the ESC.
TEST(KeyDecoder, BracketedPasteGivesCharacters) {
  Check(DecoderOptions{},
        {
            {"\x1b[200~hello\x1b[201~", {'h', 'e', 'l', 'l', 'o'}},
            {"\x1b[200~a\tb\r\nc\x1b[201~", {'a', ' ', 'b', 'c'}},
            {"\x1b[200~caf\xc3\xa9\x1b[201~", {'c', 'a', 'f', 0x82}},
            {"\x1b[200~\x03\x1b\x1b[201~x", {'x'}},
            {"\x1b[200~\x1b[20x\x1b[201~", {'[', '2', '0', 'x'}},
            {"\x1b[200~ab", {'a', 'b'}, true},  // no end: a pause ends it
        });
}

// Broken input must be consumed without taking the next key along. An ESC inside a sequence drops
// it and starts anew, so ESC [ 1;5 ESC [ A is a plain Up with no Ctrl left over. DEL inside a
// sequence ends it and still counts as Backspace, and a UTF-8 lead byte without its continuation
// is lost while the A after it is kept.
TEST(KeyDecoder, BadInputNeverSticks) {
  std::string overlong = "\x1b[";
  // Makes 80 parameter bytes with no final byte. The table adds the ~ that ends the sequence, so
  // the a behind it shows where swallowing stopped.
  for (int i = 0; i < 40; ++i) overlong += "1;";
  Check(DecoderOptions{}, {
                              {overlong + "~a", {'a'}},
                              {"\x1b[?1;2c", {}},  // a terminal's reply
                              {"\x1b[>1;2;3c", {}},
                              {"\x1b[999~", {}},
                              {"\x1b[", {}, true},
                              {"\x1b[1;5", {}, true},
                              {"\x1b[1;5\x1b[A", {k::kUp}},
                              {"\x1b[1\x7f", {k::kBackspace}},
                              {"\xc3", {}, true},
                              {"\xc3"
                               "A",
                               {'A'}},
                              {"\x80\xbf", {}},
                              {"\x1b[[", {}},
                          });
}

// More parameters than the decoder keeps: only the first ones (and, for
// SS3, the last, the modifier) count; nothing is read past what was kept.
TEST(KeyDecoder, ReadsAnyNumberOfParameters) {
  // An empty parameter counts as not given, so semicolons alone before A leave a plain Up. In the
  // row with 1:1 the event type is a press, which gives the key.
  Check(DecoderOptions{},
        {
            {"\x1bO;;;;;;;;A", {k::kUp}},
            {"\x1bO;;;;;;;5H", {k::kCtrlHome}},  // the 8th and last: Ctrl
            {"\x1b[1;5;;;;;;;;;;;;H", {k::kCtrlHome}},
            {"\x1b[27;5;13;;;;;;;;;;;~", {k::kCtrlEnter}},
            {"\x1b[97;1:1;;;;;;;;;;;;;;u", {'a'}},
            {"\x1b[;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;u", {}},
        });
}

TEST(KeyDecoder, AfterAPartialSequenceTimesOutTheNextKeyIsRead) {
  KeyDecoder decoder;
  std::vector<uint16_t> out;
  // If this stayed pending, the A fed below would complete it as Ctrl-Up, which has no code, and
  // the typed letter would be lost.
  decoder.Feed("\x1b[1;5", &out);
  EXPECT_GE(decoder.PendingMs(), 0);
  decoder.Expire(&out);
  // -1 means there is nothing to wait for, which differs from 0, a delay that is already over.
  EXPECT_EQ(decoder.PendingMs(), -1);
  decoder.Feed("A", &out);
  EXPECT_EQ(out, (std::vector<uint16_t>{'A'}));
}

// With erase_is_ctrl_h both erase bytes are Backspace. With utf8 off each high byte is a Latin-1
// character by itself: 0xE9 gives e acute at once instead of waiting for continuation bytes, and
// 0x85, a control there, gives nothing.
TEST(KeyDecoder, OptionsForTheTerminalsErase) {
  DecoderOptions erase_h;
  erase_h.erase_is_ctrl_h = true;
  Check(erase_h, {{"\x08", {k::kBackspace}}, {"\x7f", {k::kBackspace}}});
  DecoderOptions latin1;
  latin1.utf8 = false;
  Check(latin1, {{"\xe9", {0x82}}, {"\x85", {}}, {"\x1b\xe9", {}}});
}

TEST(KeyDecoder, WaitsTheEscapeDelayOnlyWhenSomethingIsPending) {
  DecoderOptions options;
  options.escape_delay_ms = 40;
  KeyDecoder decoder(options);
  std::vector<uint16_t> out;
  EXPECT_EQ(decoder.PendingMs(), -1);
  decoder.Feed("\x1b", &out);
  EXPECT_EQ(decoder.PendingMs(), 40);
  decoder.Feed("[", &out);
  // Still the full 40: PendingMs gives the whole delay after every byte that leaves a sequence
  // open, not what remains of an earlier one.
  EXPECT_EQ(decoder.PendingMs(), 40);
  decoder.Feed("A", &out);
  EXPECT_EQ(decoder.PendingMs(), -1);
  decoder.Feed("\x1d", &out);
  EXPECT_EQ(decoder.PendingMs(), -1);  // a prefix waits without a limit
  EXPECT_EQ(out, (std::vector<uint16_t>{k::kUp}));
}

// Only a number from 0 up is accepted, and 0 is a real setting. Unset, text and negative values
// fall back to 25 ms.
TEST(KeyDecoder, EscdelayFromTheEnvironment) {
  struct Setting {
    const char* value;
    uint32_t ms;
  };
  for (const Setting& s :
       {Setting{nullptr, 25}, Setting{"100", 100}, Setting{"0", 0},
        Setting{"soon", 25}, Setting{"-5", 25}}) {
    SCOPED_TRACE(s.value == nullptr ? "(unset)" : s.value);
    // setenv needs a string, so the null row has to remove the variable instead.
    if (s.value == nullptr) {
      unsetenv("ESCDELAY");
    } else {
      // The last argument makes setenv replace the value left by the row before; with 0 the first
      // value set would stay.
      setenv("ESCDELAY", s.value, 1);
    }
    EXPECT_EQ(EscapeDelayFromEnvironment(), s.ms);
  }
  // Keeps the last row's value from reaching tests that run later in this process.
  unsetenv("ESCDELAY");
}

}  // namespace
}  // namespace korvel::platform

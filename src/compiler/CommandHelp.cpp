/*
 * Holds a fixed table of score commands and renders help for them. Each row gives a name, a kind,
 * an optional alias with its XM effect code, the argument form, the allowed range, and
 * descriptions in English and Japanese. FindCommandHelp looks a command up by name or alias,
 * ignoring ASCII case. The Markdown functions render one row either in both languages or in one.
 * For Japanese, the range is found by matching the row's English range text against a second
 * table. All lookups read the one vector that CommandHelpTable builds.
 */
#include "compiler/CommandHelp.h"

namespace orvate {

namespace {

using K = TCommandHelp::TKind;

// Strings of different lengths fail at once. Only ASCII letters are folded, so multibyte text is
// compared byte for byte.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Adding 32 moves 'A' (65) to 'a' (97), so "@ARP" and "@arp" compare equal.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The vector is a function-local static, built once on the first call. The reference, and every
// pointer into it, stays valid for the rest of the run.
const std::vector<TCommandHelp>& CommandHelpTable() {
  // Rows run from notes, rests, settings and directives through volume-column commands and effects
  // to structure tokens. An empty alias and code mean the row has no effect alias. An empty
  // argument form or range means the command takes no argument, and the Markdown then leaves that
  // part out. Because lookup returns the first match, a name or alias repeated lower down would
  // never be found.
  static const std::vector<TCommandHelp> table = {
    {"c", K::Note, "", "", "[+|-...] [length] [,gate] [&]", "pitch kept within 1 to 96", "note C: writes the note, instrument and volume column on the write row, a key-off after the gate, and moves on by the length", "ド（C）の音符：書き込み行にノート・楽器・ボリューム列を書き、ゲート後にキーオフ、長さ分だけ進む"},
    {"d", K::Note, "", "", "[+|-...] [length] [,gate] [&]", "pitch kept within 1 to 96", "note D (see c)", "レ（D）の音符（c を参照）"},
    {"e", K::Note, "", "", "[+|-...] [length] [,gate] [&]", "pitch kept within 1 to 96", "note E (see c)", "ミ（E）の音符（c を参照）"},
    {"f", K::Note, "", "", "[+|-...] [length] [,gate] [&]", "pitch kept within 1 to 96", "note F (see c)", "ファ（F）の音符（c を参照）"},
    {"g", K::Note, "", "", "[+|-...] [length] [,gate] [&]", "pitch kept within 1 to 96", "note G (see c)", "ソ（G）の音符（c を参照）"},
    {"a", K::Note, "", "", "[+|-...] [length] [,gate] [&]", "pitch kept within 1 to 96", "note A (see c)", "ラ（A）の音符（c を参照）"},
    {"b", K::Note, "", "", "[+|-...] [length] [,gate] [&]", "pitch kept within 1 to 96", "note B (see c)", "シ（B）の音符（c を参照）"},
    {"r", K::Rest, "", "", "[length]", "1 row or more", "rest: moves the write row on by the length, writes nothing", "休符：長さ分だけ書き込み行を進める（何も書かない）"},
    {"w", K::Rest, "", "", "[length]", "1 row or more", "wait: a key-off on the current row, then moves on by the length", "ウェイト：現在の行にキーオフを書き、長さ分だけ進む"},
    {"_", K::Rest, "", "", "", "", "moves on by exactly one row", "ちょうど1行進める"},
    {"l", K::Setting, "", "", "length", "1 row or more", "default length of the following notes", "以降の音符のデフォルト音長"},
    {"o", K::Setting, "", "", "n", "any integer", "octave", "オクターブ"},
    {"<", K::Setting, "", "", "", "", "octave one down (one up after #octrev)", "オクターブを1つ下げる（#octrev の後は上げる）"},
    {">", K::Setting, "", "", "", "", "octave one up (one down after #octrev)", "オクターブを1つ上げる（#octrev の後は下げる）"},
    {"q", K::Setting, "", "", "n", "any integer", "gate: when the key-off comes after a note", "ゲート：音符の後キーオフを書くタイミング"},
    {"k", K::Setting, "", "", "n", "any integer", "key shift of this channel, in semitones", "このチャンネルのキーシフト（半音単位）"},
    {"v", K::Setting, "", "", "n | +n | -n", "result 0 to 64", "volume of the following notes; v+n / v-n change it and write it at once", "以降の音符の音量。v+n / v-n は相対変更で即座に書き込む"},
    {"p", K::Setting, "", "", "n | +n | -n", "result 0 to 15 (8 = centre)", "panning of the following notes; p+n / p-n change it and write it at once", "以降の音符のパン。p+n / p-n は相対変更で即座に書き込む"},
    {"@", K::Setting, "", "", "n", "1 to 200", "instrument number written with the following notes", "以降の音符と共に書く楽器番号"},
    {"#songname", K::Directive, "", "", "\"text\"", "the first 20 single-byte characters", "the module's name", "モジュール名"},
    {"#instlib", K::Directive, "", "", "\"directory\"", "any", "instrument library directory, the third place #instrument looks", "楽器ライブラリのディレクトリ（#instrument が3番目に探す場所）"},
    {"#instrument", K::Directive, "", "", "\"file.xi\"", "a file that is found", "adds an XI instrument; the n-th one is instrument n", "XI 楽器を追加する（n 番目が楽器 n）"},
    {"#setorder", K::Directive, "", "", "n, n, ...", "each 0 to 255; 256 entries in all", "appends pattern numbers to the order table", "オーダーテーブルにパターン番号を追加する"},
    {"#restart", K::Directive, "", "", "n", "1 to 256", "restart position, counted from 1", "リスタート位置（1から数える）"},
    {"#pt", K::Directive, "", "", "n", "0 to 255", "selects the pattern the following commands write to", "以降のコマンドが書き込むパターンを選ぶ"},
    {"#ch", K::Directive, "", "", "n", "1 to 32", "selects the channel", "チャンネルを選ぶ"},
    {"#speed", K::Directive, "", "", "n", "1 to 96", "ticks per row: divides every length after it; the module's default speed", "1行あたりのティック数（以降の音長を割る）。モジュールの初期スピード"},
    {"#tempo", K::Directive, "", "", "n", "32 to 255", "the module's default BPM", "モジュールの初期 BPM"},
    {"#gatebase", K::Directive, "", "", "n", "1 or more", "gate base for positive q", "正の q のゲート基準"},
    {"#transpose", K::Directive, "", "", "n", "any integer", "semitones added to every note after it, on every channel", "以降の全チャンネルの音符に加える半音数"},
    {"#octrev", K::Directive, "", "", "", "", "swaps < and >", "< と > を入れ替える"},
    {"#extendrow", K::Directive, "", "", "", "", "row limit 1024 instead of 64 (again: back to 64)", "行の上限を64から1024にする（もう一度で64に戻る）"},
    {"#copy", K::Directive, "", "", "p [, c]", "pattern 0 to 255, channel 1 to 32", "copies a channel's cells onto the current channel", "チャンネルのセルを現在のチャンネルにコピーする"},
    {"%v", K::Volume, "", "", "n", "0 to 64", "volume column: set volume (0x10 + n)", "ボリューム列：音量設定（0x10 + n）"},
    {"%p", K::Volume, "", "", "n", "0 to 15", "volume column: set panning (0xC0 + n)", "ボリューム列：パン設定（0xC0 + n）"},
    {"%c", K::Volume, "", "", "n", "0 to 15", "volume column: volume slide up (0x70 + n)", "ボリューム列：音量スライド・アップ（0x70 + n）"},
    {"%d", K::Volume, "", "", "n", "0 to 15", "volume column: volume slide down (0x60 + n)", "ボリューム列：音量スライド・ダウン（0x60 + n）"},
    {"%a", K::Volume, "", "", "n", "0 to 15", "volume column: fine volume slide up (0x90 + n)", "ボリューム列：微細音量スライド・アップ（0x90 + n）"},
    {"%b", K::Volume, "", "", "n", "0 to 15", "volume column: fine volume slide down (0x80 + n)", "ボリューム列：微細音量スライド・ダウン（0x80 + n）"},
    {"%u", K::Volume, "", "", "n", "0 to 15", "volume column: set vibrato speed (0xA0 + n)", "ボリューム列：ビブラート速度設定（0xA0 + n）"},
    {"%h", K::Volume, "", "", "n", "0 to 15", "volume column: vibrato depth (0xB0 + n)", "ボリューム列：ビブラートの深さ（0xB0 + n）"},
    {"%l", K::Volume, "", "", "n", "0 to 15", "volume column: panning slide left (0xD0 + n)", "ボリューム列：パン・スライド左（0xD0 + n）"},
    {"%r", K::Volume, "", "", "n", "0 to 15", "volume column: panning slide right (0xE0 + n)", "ボリューム列：パン・スライド右（0xE0 + n）"},
    {"%g", K::Volume, "", "", "speed [, offset]", "speed 0 to 15, offset any", "volume column: tone portamento (0xF0 + speed), with an offset also a target note", "ボリューム列：トーン・ポルタメント（0xF0 + speed）。オフセット付きで目標ノートも書く"},
    {"%n", K::Volume, "", "", "", "", "empties the cell's volume column", "セルのボリューム列を空にする"},
    {"@arp", K::Effect, "@@0", "0", "x, y", "two nibbles: 0 to 15 each", "arpeggio", "アルペジオ"},
    {"@porup", K::Effect, "@@1", "1", "value", "byte: 0 to 255", "portamento up", "ポルタメント・アップ"},
    {"@pordw", K::Effect, "@@2", "2", "value", "byte: 0 to 255", "portamento down", "ポルタメント・ダウン"},
    {"@por", K::Effect, "@@3", "3", "value", "byte: 0 to 255", "tone portamento", "トーン・ポルタメント"},
    {"@vib", K::Effect, "@@4", "4", "x, y", "two nibbles: 0 to 15 each", "vibrato (speed, depth)", "ビブラート（速さ、深さ）"},
    {"@porvs", K::Effect, "@@5", "5", "slide", "signed slide: -15 to 15", "tone portamento + volume slide", "トーン・ポルタメント＋音量スライド"},
    {"@vibvs", K::Effect, "@@6", "6", "slide", "signed slide: -15 to 15", "vibrato + volume slide", "ビブラート＋音量スライド"},
    {"@tre", K::Effect, "@@7", "7", "x, y", "two nibbles: 0 to 15 each", "tremolo", "トレモロ"},
    {"@p", K::Effect, "@@8", "8", "value", "byte: 0 to 255", "set panning", "パンの設定"},
    {"@smpofs", K::Effect, "@@9", "9", "value", "byte: 0 to 255", "sample offset", "サンプル・オフセット"},
    {"@vs", K::Effect, "@@a", "A", "slide", "signed slide: -15 to 15", "volume slide", "音量スライド"},
    {"@jump", K::Effect, "@@b", "B", "value", "byte: 0 to 255", "position jump", "ポジション・ジャンプ"},
    {"@v", K::Effect, "@@c", "C", "value", "byte: 0 to 64", "set volume", "音量の設定"},
    {"@break", K::Effect, "@@d", "D", "value", "byte: 0 to 255", "pattern break", "パターン・ブレイク"},
    {"@fporup", K::Effect, "@@e1", "E1", "value", "sub-command 1: 0 to 15", "fine portamento up", "微細ポルタメント・アップ"},
    {"@fpordw", K::Effect, "@@e2", "E2", "value", "sub-command 2: 0 to 15", "fine portamento down", "微細ポルタメント・ダウン"},
    {"@griss", K::Effect, "@@e3", "E3", "value", "sub-command 3: 0 to 15", "glissando control", "グリッサンド制御"},
    {"@vibwf", K::Effect, "@@e4", "E4", "value", "sub-command 4: 0 to 15", "vibrato waveform", "ビブラート波形"},
    {"@loop", K::Effect, "@@e6", "E6", "value", "sub-command 6: 0 to 15", "pattern loop", "パターン・ループ"},
    {"@trewf", K::Effect, "@@e7", "E7", "value", "sub-command 7: 0 to 15", "tremolo waveform", "トレモロ波形"},
    {"@pan", K::Effect, "@@e8", "E8", "value", "sub-command 8: 0 to 15", "set panning (coarse)", "パンの設定（粗い）"},
    {"@retrig", K::Effect, "@@e9", "E9", "value", "sub-command 9: 0 to 15", "retrigger note", "ノートの再発音"},
    {"@fvsup", K::Effect, "@@ea", "EA", "value", "sub-command A: 0 to 15", "fine volume slide up", "微細音量スライド・アップ"},
    {"@fvsdw", K::Effect, "@@eb", "EB", "value", "sub-command B: 0 to 15", "fine volume slide down", "微細音量スライド・ダウン"},
    {"@ncut", K::Effect, "@@ec", "EC", "value", "sub-command C: 0 to 15", "note cut", "ノート・カット"},
    {"@notedly", K::Effect, "@@ed", "ED", "value", "sub-command D: 0 to 15", "note delay", "ノート・ディレイ"},
    {"@ptndly", K::Effect, "@@ee", "EE", "value", "sub-command E: 0 to 15", "pattern delay", "パターン・ディレイ"},
    {"@macro", K::Effect, "@@ef", "EF", "value", "sub-command F: 0 to 15", "set active macro", "アクティブ・マクロの設定"},
    {"@t", K::Effect, "@@f", "F", "value", "byte: 32 to 255", "set tempo (BPM)", "テンポ（BPM）の設定"},
    {"@gv", K::Effect, "@@g", "G", "value", "byte: 0 to 64", "set global volume", "全体音量の設定"},
    {"@gvs", K::Effect, "@@h", "H", "slide", "signed slide: -15 to 15", "global volume slide", "全体音量スライド"},
    {"@keyoff", K::Effect, "@@k", "K", "value", "byte: 0 to 255", "key off", "キーオフ"},
    {"@envpos", K::Effect, "@@l", "L", "value", "byte: 0 to 255", "set envelope position", "エンベロープ位置の設定"},
    {"@ps", K::Effect, "@@p", "P", "value", "byte: 0 to 255", "panning slide", "パン・スライド"},
    {"@xretrig", K::Effect, "@@r", "R", "x, y", "two nibbles: 0 to 15 each", "multi retrigger", "マルチ・リトリガー"},
    {"@turn", K::Effect, "@@t", "T", "value", "byte: 0 to 255", "tremor", "トレモア"},
    {"@pbr", K::Effect, "@@y", "Y", "x, y", "two nibbles: 0 to 15 each", "panbrello", "パンブレロ"},
    {"@midi", K::Effect, "@@z", "Z", "value", "byte: 0 to 255", "MIDI macro", "MIDIマクロ"},
    {"@xfporup", K::Effect, "@@x1", "X1", "value", "sub-command 1: 0 to 15", "extra fine portamento up", "極微細ポルタメント・アップ"},
    {"@xfpordw", K::Effect, "@@x2", "X2", "value", "sub-command 2: 0 to 15", "extra fine portamento down", "極微細ポルタメント・ダウン"},
    {"@pbrwf", K::Effect, "@@x5", "X5", "value", "sub-command 5: 0 to 15", "panbrello waveform", "パンブレロ波形"},
    {"@fptndly", K::Effect, "@@x6", "X6", "value", "sub-command 6: 0 to 15", "fine pattern delay", "微細パターン・ディレイ"},
    {"@surround", K::Effect, "@@x9", "X9", "value", "sub-command 9: 0 to 15", "sound control", "サウンド制御"},
    {"@highofs", K::Effect, "@@xa", "XA", "value", "sub-command A: 0 to 15", "high offset", "ハイ・オフセット"},
    {"$", K::Structure, "", "", "name [{ body }]", "name: letters, digits and _", "$name{ body } defines a macro; $name runs it", "$name{ 本体 } でマクロを定義し、$name で実行する"},
    {"}", K::Structure, "", "", "", "", "ends a macro body: back after the call", "マクロ本体の終わり：呼び出しの後に戻る"},
    {"(", K::Structure, "", "", "body )n", "n: 2 or more", "loop: runs the body n times", "ループ：本体を n 回繰り返す"},
    {")", K::Structure, "", "", "n", "2 or more", "ends a ( loop", "( ループの終わり"},
    {"[", K::Structure, "", "", "body ]n", "n: 2 or more", "loop: runs the body n times", "ループ：本体を n 回繰り返す"},
    {"]", K::Structure, "", "", "n", "2 or more", "ends a [ loop", "[ ループの終わり"},
    {":", K::Structure, "", "", "", "", "the last pass of a loop leaves here", "ループの最後の回はここで抜ける"},
    {"|", K::Structure, "", "", "", "", "opens a block of lanes, or starts the next lane at the block's row", "並列表記を開始する、または次のレーンをブロックの開始行から始める"},
    {"||", K::Structure, "", "", "", "", "closes the lanes: writing goes on at the furthest row a lane reached", "並列表記を閉じる：最も進んだレーンの行から続ける"},
  };
  // Every call returns this same vector, never a copy.
  return table;
}

// Scans the table in order, testing the name before the alias. An empty query matches no row,
// because every name here is non-empty and empty aliases are skipped. For example, "@@A" finds the
// @vs row through its alias "@@a", and "C" finds the note c.
const TCommandHelp* FindCommandHelp(std::string_view name) {
  for (const TCommandHelp& h : CommandHelpTable()) {
    // The alias test runs only when the alias is non-empty, so a row without an alias cannot match
    // a query by an empty alias. The first row that matches is returned, and nullptr when none
    // does.
    if (SameNoCase(h.Name, name) || (h.Alias[0] != '\0' && SameNoCase(h.Alias, name))) return &h;
  }
  // An unknown command gives nullptr, which callers must check before rendering.
  return nullptr;
}

// Renders the two-language form. It starts with the name and arguments in bold code, then the
// alias and XM code in parentheses, then the English and Japanese paragraphs, then the English
// range. For @arp this gives "**`@arp x, y`** (`@@0`, XM effect 0)", a blank line, "arpeggio", the
// Japanese text, and "Arguments: two nibbles: 0 to 15 each".
std::string CommandHelpMarkdown(const TCommandHelp& h) {
  std::string s = "**`" + std::string(h.Name);
  // A command with no arguments shows its name alone; "_" renders as "**`_`**".
  if (h.Args[0] != '\0') s += std::string(" ") + h.Args;
  s += "`**";
  // Only effect rows have an alias, so only they get the parenthesised alias and XM effect code.
  if (h.Alias[0] != '\0') s += std::string(" (`") + h.Alias + "`, XM effect " + h.Code + ")";
  // Both descriptions always appear here, English first and each in its own paragraph.
  s += "\n\n" + std::string(h.English) + "\n\n" + h.Japanese;
  // Commands with no range, such as "_", "<" or "#octrev", end after the descriptions.
  if (h.Range[0] != '\0') s += std::string("\n\nArguments: ") + h.Range;
  return s;
}

namespace {

// The ranges of the table above in Japanese, by their English text (a few dozen, shared by many rows).
const char* const kRangesJapanese[][2] = {
    {"pitch kept within 1 to 96", "音高は 1〜96 に収まる"},
    {"1 row or more", "1行以上"},
    {"any integer", "任意の整数"},
    {"result 0 to 64", "結果が 0〜64"},
    {"result 0 to 15 (8 = centre)", "結果が 0〜15（8 が中央）"},
    {"1 to 200", "1〜200"},
    {"the first 20 single-byte characters", "先頭の半角20文字"},
    {"any", "任意"},
    {"a file that is found", "見つかるファイル"},
    {"each 0 to 255; 256 entries in all", "各 0〜255、全部で256個まで"},
    {"1 to 256", "1〜256"},
    {"0 to 255", "0〜255"},
    {"1 to 32", "1〜32"},
    {"1 to 96", "1〜96"},
    {"32 to 255", "32〜255"},
    {"1 or more", "1以上"},
    {"pattern 0 to 255, channel 1 to 32", "パターン 0〜255、チャンネル 1〜32"},
    {"0 to 64", "0〜64"},
    {"0 to 15", "0〜15"},
    {"speed 0 to 15, offset any", "速度 0〜15、オフセットは任意"},
    {"byte: 0 to 255", "バイト値 0〜255"},
    {"byte: 0 to 64", "バイト値 0〜64"},
    {"byte: 32 to 255", "バイト値 32〜255"},
    {"two nibbles: 0 to 15 each", "上位・下位ニブル各 0〜15"},
    {"signed slide: -15 to 15", "符号付きスライド量 -15〜15"},
    {"sub-command 1: 0 to 15", "サブコマンド 1：0〜15"},
    {"sub-command 2: 0 to 15", "サブコマンド 2：0〜15"},
    {"sub-command 3: 0 to 15", "サブコマンド 3：0〜15"},
    {"sub-command 4: 0 to 15", "サブコマンド 4：0〜15"},
    {"sub-command 5: 0 to 15", "サブコマンド 5：0〜15"},
    {"sub-command 6: 0 to 15", "サブコマンド 6：0〜15"},
    {"sub-command 7: 0 to 15", "サブコマンド 7：0〜15"},
    {"sub-command 8: 0 to 15", "サブコマンド 8：0〜15"},
    {"sub-command 9: 0 to 15", "サブコマンド 9：0〜15"},
    {"sub-command A: 0 to 15", "サブコマンド A：0〜15"},
    {"sub-command B: 0 to 15", "サブコマンド B：0〜15"},
    {"sub-command C: 0 to 15", "サブコマンド C：0〜15"},
    {"sub-command D: 0 to 15", "サブコマンド D：0〜15"},
    {"sub-command E: 0 to 15", "サブコマンド E：0〜15"},
    {"sub-command F: 0 to 15", "サブコマンド F：0〜15"},
    {"n: 2 or more", "n は2以上"},
    {"2 or more", "2以上"},
    {"name: letters, digits and _", "名前は英字・数字・_"},
};

}  // namespace

// Returns "" at once for a row with no range. Otherwise it returns the Japanese text whose English
// key equals the row's range byte for byte.
const char* CommandHelpRangeJapanese(const TCommandHelp& h) {
  if (h.Range[0] == '\0') return "";
  // Linear search over a few dozen pairs. A range edited in the main table but not in
  // kRangesJapanese no longer matches anything.
  for (const auto& r : kRangesJapanese) {
    if (std::string_view(r[0]) == h.Range) return r[1];
  }
  // No match also gives "", so callers cannot tell an unmatched range from an empty one.
  return "";
}

// Renders a row in one language. THelpLanguage::Both hands off to the two-language overload, so
// that form is built in one place only.
std::string CommandHelpMarkdown(const TCommandHelp& h, THelpLanguage language) {
  if (language == THelpLanguage::Both) return CommandHelpMarkdown(h);
  // ja decides every language-dependent part below: the alias note, the description and the range
  // paragraph.
  const bool ja = language == THelpLanguage::Japanese;
  std::string s = "**`" + std::string(h.Name);
  if (h.Args[0] != '\0') s += std::string(" ") + h.Args;
  s += "`**";
  // Only effect rows carry an alias. In Japanese the note uses full-width parentheses and comma
  // with no leading space; in English it matches the two-language form.
  if (h.Alias[0] != '\0') {
    s += ja ? std::string("（`") + h.Alias + "`、XM エフェクト " + h.Code + "）"
            : std::string(" (`") + h.Alias + "`, XM effect " + h.Code + ")";
  }
  // Only one description is written, where the two-language form writes both.
  s += "\n\n" + std::string(ja ? h.Japanese : h.English);
  // The range paragraph appears only when the row has a range. In Japanese it takes its text from
  // CommandHelpRangeJapanese, so it follows that function's matching; in English it is the table's
  // own range text.
  if (h.Range[0] != '\0') s += ja ? std::string("\n\n引数：") + CommandHelpRangeJapanese(h) : std::string("\n\nArguments: ") + h.Range;
  return s;
}

}  // namespace orvate

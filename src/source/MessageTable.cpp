/*
 * Holds three constant tables (messages, warnings and help lines), each entry giving a code, the
 * cp932 text, the UTF-8 text and an English rendering, and hands them out as spans. A compiler
 * reason is matched to its entry by its exact cp932 bytes, and EnglishReason and
 * EnglishStopMessage build English lines from those entries. Warning texts carry "%d" slots that
 * FillNumbers fills in order. Entries with the code "" are pieces of composed lines (the stop
 * prefix, the brackets, the heads and tails of the log and pattern-size messages): they can be
 * found by text but yield no code of their own. Nothing here changes after start-up, and every
 * lookup is a linear scan.
 */
#include "source/MessageTable.h"

#include "source/Messages.h"
#include "source/Utf8Text.h"

namespace orvate {

namespace {

// Codes name a reason for tools (a problem matcher, an editor); a piece of a composed line has none.
constexpr TMessageText kMessages[] = {
    {"success", msg::kSuccess, "コンパイル成功.", "Compilation succeeded."},
    {"failure", msg::kFailure, "コンパイル失敗.", "Compilation failed."},
    {"bad-value", msg::kBadValue, "指定された値に問題があります.", "the given value is wrong."},
    {"banner", msg::kBanner, "ORVATE ver. 0.1β [コンソール版]", "ORVATE ver. 0.1β [console edition]"},
    {"usage", msg::kUsage, "usage: ORVATEK.EXE MML-File [XM-File]", "usage: ORVATEK.EXE MML-File [XM-File]"},
    {"bad-option", msg::kBadOption, " : サポート外のオプションです.", " : unsupported option."},
    {"no-input", msg::kNoInput, "入力ファイルが指定されていません.", "No input file has been specified."},
    {"input-not-found", msg::kInputNotFound, "指定された入力ファイルが見つかりません.",
     "The specified input file cannot be found."},
    {"", msg::kStopPrefix, "停止:[Y", "stopped at [line "},
    {"", msg::kOpenBracket, "｢", "'"},
    {"", msg::kCloseBracket, "｣ : ", "': "},
    {"no-order", msg::kNoOrder, "オーダーテーブルに登録されていません.",
     "nothing has been entered in the order table."},
    {"macro-defined-in-macro", msg::kMacroDefineInJump, "マクロジャンプ中に新たなマクロは定義できません.",
     "a new macro cannot be defined while a macro is running."},
    {"undefined-macro", msg::kMacroUndefined, "未定義のマクロです.", "undefined macro."},
    {"recursive-macro", msg::kMacroRecursive, "マクロの再帰ジャンプは出来ません.", "a macro cannot jump into itself."},
    {"macro-not-running", msg::kMacroNotRunning, "マクロジャンプは実行されていません.", "no macro jump is in progress."},
    {"no-loop", msg::kNoLoop, "対応するループがありません.", "there is no loop to match."},
    {"loop-level", msg::kLoopLevel, "ループレベルが一致しません.", "the loop levels do not match."},
    {"undefined-command", msg::kUndefinedCommand, "未定義のコマンド又は文法エラーです.",
     "undefined command or syntax error."},
    {"internal-error", msg::kInternalError, "内部エラー(TFuncList.CallFunc).開発元へ御連絡下さい.",
     "internal error (TFuncList.CallFunc). Please tell the developer."},
    {"row-limit-1024", msg::kRowLimit1024, "パターンには1024行を超えてイベントを登録することは出来ません.",
     "events cannot be placed beyond 1024 rows in a pattern."},
    {"row-limit-64", msg::kRowLimit64, "パターンには64行を超えてイベントを登録することは出来ません.",
     "events cannot be placed beyond 64 rows in a pattern."},
    {"no-parallel", msg::kNoParallel, "対応する平行表記がありません.", "there is no parallel notation to close."},
    {"macro-name-missing", msg::kMacroNameMissing, "マクロ名は省略できません.", "the macro name cannot be left out."},
    {"select-in-parallel", msg::kParallelSelect, "並列表記中にパターンやチャンネルは変更できません.",
     "the pattern or channel cannot be changed inside parallel notation."},
    {"xi-not-found", msg::kXiNotFound, "xiファイルが見つかりません.", "the xi file cannot be found."},
    {"order-full", msg::kOrderFull, "オーダーテーブルの上限を超えました.", "the order table is full."},
    {"bad-copy", msg::kBadCopy, "コピーの指定に誤りがあります.", "the copy is specified wrongly."},
    {"log-written", msg::kLogWrittenHead, "イベントログ ", "Event log "},
    {"", msg::kLogWrittenTail, " を出力しました.", " has been written."},
    {"input-unreadable", msg::kInputUnreadable, "入力ファイルを読み込めません.", "The input file cannot be read."},
    {"xm-not-written", msg::kXmNotWritten, "XMファイルを出力できません.", "the XM file cannot be written."},
    {"pattern-too-large", msg::kPatternTooLargeHead, "パターン(", "pattern ("},
    {"", msg::kPatternTooLargeTail, ")が大きすぎてXMファイルに出力できません.",
     ") is too large to be written to the XM file."},
    {"log-not-written", msg::kLogNotWritten, "イベントログを出力できません.", "The event log cannot be written."},
    {"map-not-written", msg::kMapNotWritten, "スコアマップを出力できません.", "The score map cannot be written."},
};

// Player warnings first, then the score warnings.
constexpr TWarningText kWarnings[] = {
    {"no-channels",
     "\x83`\x83\x83\x83\x93\x83l\x83\x8b\x82\xaa\x88\xea\x82\xc2\x82\xe0\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1: libopenmpt\x82\xcd\x82\xb1\x82\xcc\x83\x82\x83W\x83\x85\x81[\x83\x8b\x82\xf0\x93\xc7\x82\xdd\x8d\x9e\x82\xdf\x82\xb8, libxmp\x82\xcd\x8d\xc4\x90\xb6\x82\xf0\x8fI\x82\xa6\x82\xdc\x82\xb9\x82\xf1.",
     "チャンネルが一つもありません: libopenmptはこのモジュールを読み込めず, libxmpは再生を終えません.",
     "there is no channel at all: libopenmpt cannot load this module, and libxmp never stops playing it."},
    {"pattern-over-256-rows",
     "\x83p\x83^\x81[\x83\x93(%d)\x82\xcd%d\x8ds\x82\xc5\x82\xb7: 256\x8ds\x82\xf0\x92\xb4\x82\xa6\x82\xe9\x83p\x83^\x81[\x83\x93\x82\xaa\x82\xa0\x82\xe9\x82\xc6libxmp\x82\xcd\x83\x82\x83W\x83\x85\x81[\x83\x8b\x82\xf0\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x82\xdc\x82\xb9\x82\xf1.",
     "パターン(%d)は%d行です: 256行を超えるパターンがあるとlibxmpはモジュールを読み込みません.",
     "pattern (%d) has %d rows: libxmp does not load a module with a pattern over 256 rows."},
    {"speed-above-31",
     "\x83X\x83s\x81[\x83h%d\x82\xcd" "31\x82\xf0\x92\xb4\x82\xa6\x82\xc4\x82\xa2\x82\xdc\x82\xb7: libxmp\x82\xcd\x82\xb1\x82\xcc\x83\x82\x83W\x83\x85\x81[\x83\x8b\x82\xf0\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x82\xdc\x82\xb9\x82\xf1.",
     "スピード%dは31を超えています: libxmpはこのモジュールを読み込みません.",
     "speed %d is above 31: libxmp does not load this module."},
    {"empty-pattern",
     "\x83p\x83^\x81[\x83\x93(%d)\x82\xcd" "0\x8ds\x82\xc5\x82\xb7: libopenmpt\x82\xcd" "64\x8ds, libxmp\x82\xcd" "256\x8ds\x82\xcc\x8b\xf3\x94\x92\x82\xc6\x82\xb5\x82\xc4\x8d\xc4\x90\xb6\x82\xb5\x82\xdc\x82\xb7.",
     "パターン(%d)は0行です: libopenmptは64行, libxmpは256行の空白として再生します.",
     "pattern (%d) has 0 rows: libopenmpt plays it as 64 empty rows, libxmp as 256."},
    {"order-names-missing-pattern",
     "\x83I\x81[\x83_\x81[(%d)\x82\xcc\x83p\x83^\x81[\x83\x93(%d)\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1: libopenmpt\x82\xcd\x94\xf2\x82\xce\x82\xb5, libxmp\x82\xcd\x83I\x81[\x83_\x81[\x82\xa9\x82\xe7\x8aO\x82\xb5\x82\xdc\x82\xb7.",
     "オーダー(%d)のパターン(%d)はありません: libopenmptは飛ばし, libxmpはオーダーから外します.",
     "order (%d) names pattern (%d), which does not exist: libopenmpt skips it, libxmp drops it from the order."},
    {"placeholder-instrument",
     "\x89\xb9\x90" "F(%d)\x82\xccxi\x83t\x83@\x83" "C\x83\x8b\x82\xaa\x96\xb3\x82\xa2\x82\xa9\x92Z\x82\xb7\x82\xac\x82\xe9\x82\xbd\x82\xdf, \x8b\xf3\x82\xcc\x89\xb9\x90" "F(Instrument ImportError)\x82\xc9\x82\xc8\x82\xe8\x82\xdc\x82\xb7.",
     "音色(%d)のxiファイルが無いか短すぎるため, 空の音色(Instrument ImportError)になります.",
     "the xi file of instrument (%d) is missing or too short, so it becomes an empty instrument (Instrument ImportError)."},
    {"note-on-placeholder-instrument",
     "\x89\xb9\x90" "F(%d)\x82\xcd\x8b\xf3\x82\xcc\x89\xb9\x90" "F\x82\xc5\x82\xb7: \x82\xb1\x82\xcc\x89\xb9\x82\xcd\x96\xc2\x82\xe8\x82\xdc\x82\xb9\x82\xf1.",
     "音色(%d)は空の音色です: この音は鳴りません.",
     "instrument (%d) is an empty instrument: this note makes no sound."},
    {"note-on-missing-instrument",
     "\x89\xb9\x90" "F(%d)\x82\xcd\x83\x82\x83W\x83\x85\x81[\x83\x8b\x82\xc9\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1: \x82\xb1\x82\xcc\x89\xb9\x82\xcd\x96\xc2\x82\xe8\x82\xdc\x82\xb9\x82\xf1.",
     "音色(%d)はモジュールにありません: この音は鳴りません.",
     "instrument (%d) is not in the module: this note makes no sound."},
    {"midi-effect",
     "\x83G\x83t\x83" "F\x83N\x83gZ(@midi)\x82\xf0libxmp\x82\xcd\x8e\xcc\x82\xc4, \x83p\x83\x89\x83\x81\x81[\x83^\x82\xf0\x83" "A\x83\x8b\x83y\x83W\x83I\x82\xc6\x82\xb5\x82\xc4\x93\xc7\x82\xdd\x82\xdc\x82\xb7.",
     "エフェクトZ(@midi)をlibxmpは捨て, パラメータをアルペジオとして読みます.",
     "libxmp drops the effect Z (@midi) and reads its parameter as an arpeggio."},
    {"effect-beside-volume-portamento",
     "\x89\xb9\x97\xca\x97\x93\x82\xcc\x83g\x81[\x83\x93\x83|\x83\x8b\x83^\x83\x81\x83\x93\x83g\x82\xc6\x93\xaf\x82\xb6\x83Z\x83\x8b\x82\xcc\x83G\x83t\x83" "F\x83N\x83g(%d)\x82\xf0libxmp\x82\xcd\x96\xb3\x8e\x8b\x82\xb5\x82\xdc\x82\xb7.",
     "音量欄のトーンポルタメントと同じセルのエフェクト(%d)をlibxmpは無視します.",
     "libxmp ignores the effect (%d) in the same cell as a tone portamento in the volume column."},
    {"loop-open-at-end",
     "\x83\x8b\x81[\x83v\x82\xaa\x95\xc2\x82\xb6\x82\xe7\x82\xea\x82\xc8\x82\xa2\x82\xdc\x82\xdc\x83X\x83R\x83" "A\x82\xaa\x8fI\x82\xed\x82\xe8\x82\xdc\x82\xb5\x82\xbd: \x83\x8b\x81[\x83v\x82\xcc\x92\x86\x82\xcd\x88\xea\x93x\x82\xbe\x82\xaf\x8f\x91\x82\xa9\x82\xea\x82\xdc\x82\xb7.",
     "ループが閉じられないままスコアが終わりました: ループの中は一度だけ書かれます.",
     "the loop is still open at the end of the score: what it holds is written once."},
    {"macro-brace-missing",
     "\x83}\x83N\x83\x8d\x96{\x91\xcc\x82\xf0\x95\xc2\x82\xb6\x82\xe9}\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1: \x92\xe8\x8b`\x82\xa9\x82\xe7\x8c\xe3\x82\xcc\x83X\x83R\x83" "A\x82\xcd\x82\xb7\x82\xd7\x82\xc4\x83}\x83N\x83\x8d\x96{\x91\xcc\x82\xc9\x82\xc8\x82\xe8\x82\xdc\x82\xb7.",
     "マクロ本体を閉じる}がありません: 定義から後のスコアはすべてマクロ本体になります.",
     "the macro body has no closing }: the whole rest of the score becomes its body."},
    {"cell-past-pattern-end",
     "\x83p\x83^\x81[\x83\x93(%d)\x82\xcc\x8d\xc5\x8c\xe3\x82\xcc\x8ds\x82\xcd%d\x82\xc8\x82\xcc\x82\xc5, %d\x8ds\x96\xda\x82\xc9\x8f\x91\x82\xa9\x82\xea\x82\xbd\x82\xb1\x82\xcc\x83Z\x83\x8b\x82\xcd\x8e\xcc\x82\xc4\x82\xe7\x82\xea\x82\xdc\x82\xb7.",
     "パターン(%d)の最後の行は%dなので, %d行目に書かれたこのセルは捨てられます.",
     "the last row of pattern (%d) is %d, so this cell on row %d is dropped."},
    {"channels-end-apart",
     "\x83p\x83^\x81[\x83\x93(%d)\x82\xcc\x83`\x83\x83\x83\x93\x83l\x83\x8b\x82\xcc\x8fI\x82\xed\x82\xe8\x82\xaa\x91\xb5\x82\xc1\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1: \x83`\x83\x83\x83\x93\x83l\x83\x8b%d\x82\xcd%d\x8ds, \x83`\x83\x83\x83\x93\x83l\x83\x8b%d\x82\xcd%d\x8ds\x82\xc5\x8fI\x82\xed\x82\xe8\x82\xdc\x82\xb7.",
     "パターン(%d)のチャンネルの終わりが揃っていません: チャンネル%dは%d行, チャンネル%dは%d行で終わります.",
     "the channels of pattern (%d) end on different rows: channel %d ends on row %d, channel %d on row %d."},
    {"macro-never-run",
     "\x82\xb1\x82\xcc\x83}\x83N\x83\x8d\x82\xcd\x92\xe8\x8b`\x82\xb3\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb7\x82\xaa, \x88\xea\x93x\x82\xe0\x8e\xc0\x8ds\x82\xb3\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1.",
     "このマクロは定義されていますが, 一度も実行されていません.",
     "this macro is defined but never run."},
};

// The help of -h and --help, line by line.
constexpr TMessageText kHelp[] = {
    {"", "\x8eg\x82\xa2\x95\xfb: orvatek MML-File [XM-File] [\x83I\x83v\x83V\x83\x87\x83\x93]",
     "使い方: orvatek MML-File [XM-File] [オプション]",
     "usage: orvatek MML-File [XM-File] [options]"},
    {"", "MML\x82\xcc\x83X\x83R\x83" "A\x82\xf0XM\x83\x82\x83W\x83\x85\x81[\x83\x8b\x82\xc9\x83R\x83\x93\x83p\x83" "C\x83\x8b\x82\xb5\x82\xdc\x82\xb7. XM-File\x82\xf0\x8f\xc8\x82\xad\x82\xc6, \x83X\x83R\x83" "A\x82\xcc\x96\xbc\x91O\x82\xcc\x8ag\x92\xa3\x8eq\x82\xf0.xm\x82\xc9\x91\xd6\x82\xa6\x82\xbd\x96\xbc\x91O\x82\xc9\x82\xc8\x82\xe8\x82\xdc\x82\xb7.",
     "MMLのスコアをXMモジュールにコンパイルします. XM-Fileを省くと, スコアの名前の拡張子を.xmに替えた名前になります.",
     "Compiles an MML score into an XM module. Without XM-File, the module is named after the score, with .xm."},
    {"", "\x83I\x83v\x83V\x83\x87\x83\x93 (-\x82\xcc\x91\xe3\x82\xed\x82\xe8\x82\xc9/\x82\xc5\x82\xe0\x8f\x91\x82\xaf\x82\xdc\x82\xb7. \x97\xe1: /log):",
     "オプション (-の代わりに/でも書けます. 例: /log):",
     "Options (each may also start with / instead of -, e.g. /log):"},
    {"", "  -log         \x83" "C\x83x\x83\x93\x83g\x83\x8d\x83O NAME.log \x82\xe0\x83\x82\x83W\x83\x85\x81[\x83\x8b\x82\xcc\x97\xd7\x82\xc9\x8fo\x97\xcd\x82\xb5\x82\xdc\x82\xb7",
     "  -log         イベントログ NAME.log もモジュールの隣に出力します",
     "  -log         also write the event log, NAME.log beside the module"},
    {"", "  -map         \x83X\x83R\x83" "A\x83}\x83" "b\x83v NAME.map.json \x82\xe0\x83\x82\x83W\x83\x85\x81[\x83\x8b\x82\xcc\x97\xd7\x82\xc9\x8fo\x97\xcd\x82\xb5\x82\xdc\x82\xb7",
     "  -map         スコアマップ NAME.map.json もモジュールの隣に出力します",
     "  -map         also write the score map, NAME.map.json beside the module"},
    {"", "  -warn        \x83X\x83R\x83" "A\x82\xcc\x95s\x94\xf5\x82\xc6\x83v\x83\x8c\x81[\x83\x84\x81[\x82\xaa\x88\xe1\x82\xc1\x82\xc4\x93\xc7\x82\xde\x89\xd3\x8f\x8a\x82\xf0, \x8cx\x8d\x90\x82\xc6\x82\xb5\x82\xc4\x95W\x8f\x80\x83G\x83\x89\x81[\x82\xc9\x95\x5c\x8e\xa6\x82\xb5\x82\xdc\x82\xb7",
     "  -warn        スコアの不備とプレーヤーが違って読む箇所を, 警告として標準エラーに表示します",
     "  -warn        print warnings about faults of the score and what players read otherwise, on standard error"},
    {"", "  -utf8        \x83R\x83\x93\x83\x5c\x81[\x83\x8b\x82\xcc\x95\x5c\x8e\xa6\x82\xf0UTF-8(\x89\xfc\x8dsLF)\x82\xc9\x82\xb5\x82\xdc\x82\xb7",
     "  -utf8        コンソールの表示をUTF-8(改行LF)にします",
     "  -utf8        print the console texts in UTF-8 with LF line ends"},
    {"", "  -lang en     \x82\xb7\x82\xd7\x82\xc4\x82\xcc\x83\x81\x83" "b\x83Z\x81[\x83W\x82\xf0\x89p\x8c\xea(UTF-8, \x89\xfc\x8dsLF)\x82\xc5\x95\x5c\x8e\xa6\x82\xb5\x82\xdc\x82\xb7",
     "  -lang en     すべてのメッセージを英語(UTF-8, 改行LF)で表示します",
     "  -lang en     print every message in English (UTF-8, LF line ends)"},
    {"", "  -gnu         \x83G\x83\x89\x81[\x82\xc6\x8cx\x8d\x90\x82\xf0\x95W\x8f\x80\x83G\x83\x89\x81[\x82\xc9\x82\xe0 FILE:LINE:COLUMN: error|warning: MESSAGE [code] \x82\xcc\x8c`\x82\xc5\x95\x5c\x8e\xa6\x82\xb5\x82\xdc\x82\xb7",
     "  -gnu         エラーと警告を標準エラーにも FILE:LINE:COLUMN: error|warning: MESSAGE [code] の形で表示します",
     "  -gnu         also print each error and warning on standard error as FILE:LINE:COLUMN: error|warning: MESSAGE [code]"},
    {"", "  -strict      \x83R\x83\x93\x83p\x83" "C\x83\x8b\x8e\xb8\x94s, \x93\xfc\x97\xcd\x83t\x83@\x83" "C\x83\x8b\x82\xcc\x95s\x94\xf5, \x88\xf8\x90\x94\x82\xcc\x8c\xeb\x82\xe8\x82\xf0\x8fI\x97\xb9\x83R\x81[\x83h2\x82\xc5\x92m\x82\xe7\x82\xb9\x82\xdc\x82\xb7(\x8a\xf9\x92\xe8\x82\xcd" "0)",
     "  -strict      コンパイル失敗, 入力ファイルの不備, 引数の誤りを終了コード2で知らせます(既定は0)",
     "  -strict      end with exit code 2 when the compilation fails, the input is missing or an argument is wrong (default 0)"},
    {"", "  -h, --help   \x82\xb1\x82\xcc\x83w\x83\x8b\x83v\x82\xf0\x95\x5c\x8e\xa6\x82\xb5\x82\xdc\x82\xb7",
     "  -h, --help   このヘルプを表示します",
     "  -h, --help   print this help"},
};

}  // namespace

// Each span covers its whole array, so its size is fixed when the program is built, and its
// entries last as long as the program.
std::span<const TMessageText> HelpTable() { return kHelp; }
std::span<const TMessageText> MessageTable() { return kMessages; }
std::span<const TWarningText> WarningTable() { return kWarnings; }

// Compares the whole string, byte for byte, against each entry in table order and returns the
// first match. The coded entries and the "" pieces are searched alike, so the stop prefix and the
// bracket pieces are found here too.
const TMessageText* FindMessage(std::string_view cp932) {
  for (const TMessageText& m : kMessages)
    if (cp932 == m.Cp932) return &m;
  return nullptr;
}

// Matches on the code column only. Every warning entry has a non-empty code, so a code outside the
// table gives null.
const TWarningText* FindWarning(std::string_view code) {
  for (const TWarningText& w : kWarnings)
    if (code == w.Code) return &w;
  return nullptr;
}

// Chooses among three cases in turn. A reason that is a whole table entry gives that entry's
// English and code. Next comes the pattern-size reason, which has a number between its head and
// its tail. Any other text is converted to UTF-8 and given no code.
TEnglishReason EnglishReason(std::string_view cp932) {
  if (const TMessageText* m = FindMessage(cp932)) return {m->English, m->Code};
  // The one reason composed around a number.
  const std::string_view head(msg::kPatternTooLargeHead), tail(msg::kPatternTooLargeTail);
  // The strict size check asks for at least one byte between head and tail, so a text that is only
  // the head and the tail falls through to the last case. For example, head + "3" + tail keeps "3"
  // as the middle.
  if (cp932.size() > head.size() + tail.size() && cp932.starts_with(head) && cp932.ends_with(tail)) {
    // Both lookups find an entry, because the head and tail constants are rows of kMessages and
    // the search compares by content.
    const TMessageText* h = FindMessage(head);
    const TMessageText* t = FindMessage(tail);
    // The middle is copied as it stands, not converted. The result takes the head's code,
    // "pattern-too-large". For a middle of "3" the text becomes "pattern (3) is too large to be
    // written to the XM file."
    return {std::string(h->English) + std::string(cp932.substr(head.size(), cp932.size() - head.size() - tail.size())) +
                t->English,
            h->Code};
  }
  // Text that is neither a table entry nor the composed pattern reason is passed through
  // SystemTextToUtf8 and gets the empty code, which tells callers no code is known.
  return {SystemTextToUtf8(cp932), ""};
}

std::string EnglishStopMessage(int32_t line, int32_t column, std::string_view tokenUtf8, std::string_view reason) {
  return FindMessage(msg::kStopPrefix)->English + std::to_string(line) + ", column " + std::to_string(column) + "] " +
         FindMessage(msg::kOpenBracket)->English + std::string(tokenUtf8) + FindMessage(msg::kCloseBracket)->English +
         std::string(reason);
}

// Without a position, line and column are ignored altogether rather than printed as zero.
std::string EnglishWarningPrefix(bool positioned, int32_t line, int32_t column) {
  if (!positioned) return "warning: ";
  return "warning at [line " + std::to_string(line) + ", column " + std::to_string(column) + "]: ";
}

// Walks the pattern once. Each "%d" takes the next number in order, and every other byte is
// copied. Once the numbers run out, any "%d" left is copied literally, and numbers left over are
// ignored. For example, "pattern (%d) has %d rows" with {3, 300} gives "pattern (3) has 300 rows",
// while with {3} alone it gives "pattern (3) has %d rows".
std::string FillNumbers(std::string_view pattern, const std::vector<int64_t>& numbers) {
  std::string out;
  auto next = numbers.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The i + 1 bound lets a '%' at the very end, or one followed by anything but 'd', go through
    // the copy branch untouched.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd' && next != numbers.end()) {
      // std::to_string writes a negative number with its minus sign, so a negative value needs no
      // separate handling.
      out += std::to_string(*next++);
      // Steps over the 'd' as well, since the loop's own increment passes only the '%'.
      ++i;
    } else {
      out += pattern[i];
    }
  }
  // An empty pattern gives an empty string whatever numbers are passed.
  return out;
}

}  // namespace orvate

// The words of the result table the compile call returns (web/wasm/binding.cpp, enum Slot).
export const SLOT = Object.freeze({
  success: 0,
  msgPtr: 1, msgLen: 2,
  modPtr: 3, modLen: 4,
  logPtr: 5, logLen: 6,
  diagPresent: 7, diagPositioned: 8, diagLine: 9, diagColumn: 10,
  diagHasSpan: 11, diagSpanLine: 12, diagSpanColumn: 13, diagSpanOffset: 14, diagSpanLength: 15,
  diagTokenPtr: 16, diagTokenLen: 17, diagReasonPtr: 18, diagReasonLen: 19,
  encoding: 20,
  warnCount: 21, warnPtr: 22, warnTextPtr: 23, warnTextLen: 24,
  mapPresent: 25,
  cellCount: 26,
  orderCount: 27, orderPtr: 28,
  patternCount: 29, patternRowsPtr: 30,
  channelCount: 31, speed: 32, tempo: 33, restartPos: 34,
  diagEnglishPtr: 35, diagEnglishLen: 36,
  diagCodePtr: 37, diagCodeLen: 38, diagHelp: 39,
  tokenCount: 40, tokenPtr: 41,
  callMicros: 42,
  moduleSame: 43,
  count: 44,
});

export const WARN_WORDS = 12;

// One pattern's part of the map (orv_pattern): per cell channel, row, first source, source count;
// per source the offset and length of its command and the parts it wrote.
export const PATTERN_CELL_WORDS = 4, PATTERN_SOURCE_WORDS = 3;

// Request flags.
export const WANT_LOG = 1, WANT_MAP = 2, WANT_WARNINGS = 4, WANT_TOKENS = 8;
// A result for the page: its module is compared with the latest such one's (moduleSame).
export const PAGE_RESULT = 16;

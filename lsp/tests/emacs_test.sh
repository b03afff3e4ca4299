#!/usr/bin/env bash
# Emacs with eglot (Debian's emacs-nox and elpa-eglot), in batch, with the configuration of
# docs/editors.md: flymake shows the server's diagnostic of a broken score at the character where
# the compiler stopped (after Japanese text and an emoji on the line).
#   emacs_test.sh SOURCE_DIR SERVER_DIR
set -euo pipefail
source "$(dirname "$0")/editor_setup.sh"
editor_setup emacs-config init.el 'eglot-server-programs' "$@"
cat > "$work/probe.el" <<'ELISP'
;; Batch Emacs has no command loop: what waits for the next command (eglot-ensure, flymake's
;; first check) runs here, until flymake has the server's diagnostics.
(find-file "broken.mml")
(let ((deadline (+ (float-time) 20)))
  (while (and (null (flymake-diagnostics)) (< (float-time) deadline))
    (run-hooks 'post-command-hook)
    (accept-process-output nil 0.1)))
(let ((out ""))
  (dolist (d (flymake-diagnostics))
    (let ((beg (flymake-diagnostic-beg d)) (end (flymake-diagnostic-end d)))
      (setq out (concat out (format "%d:%d-%d:%d %s: %s\n"
                                    (line-number-at-pos beg) (save-excursion (goto-char beg) (- (point) (line-beginning-position)))
                                    (line-number-at-pos end) (save-excursion (goto-char end) (- (point) (line-beginning-position)))
                                    (flymake-diagnostic-type d)
                                    (replace-regexp-in-string "\n" " | " (flymake-diagnostic-text d)))))))
  (with-temp-file (getenv "ORVATE_EMACS_OUT") (insert out)))
(kill-emacs 0)
ELISP
cd "$work"
# An interactive Emacs activates the installed packages (eglot) before the init file; batch does not.
PATH="$server_dir:$PATH" ORVATE_EMACS_OUT="$work/out.txt" HOME="$work" \
  timeout 60 emacs --batch --eval '(package-activate-all)' -l "$work/init.el" -l "$work/probe.el" >/dev/null 2>&1 || true
# Emacs counts characters (the emoji is one), 0-based here; lines 1-based.
expected="3:18-3:19 eglot-error: orvatek [undefined-command]: 停止:[Y3,X19]: ｢z｣ : 未定義のコマンド又は文法エラーです. | stopped at [line 3, column 19] 'z': undefined command or syntax error."
actual=$(cat "$work/out.txt" 2>/dev/null | sed '/^$/d' || true)
if [ "$actual" != "$expected" ]; then
  echo "expected: $expected"
  echo "actual:   $actual"
  exit 1
fi
echo "Emacs (eglot) shows: $actual"

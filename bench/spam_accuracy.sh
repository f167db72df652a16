#!/bin/sh
# The share of ham passed and of spam caught by quarn's spam check beside
# bogofilter and spamd, all trained on the same half of a labelled public
# corpus and measured on the other half: the 500 spam and 2,500 ham of
# SPAM_CORPUS (default ../shared/data/spam-corpus.tar.zst beside the
# checkout) and the 150 hard ham (legitimate mail that looks like spam:
# newsletters, renewal notices, list digests) of HARD_HAM (default
# ../shared/data/hard-ham.tar.zst), split by scripts/split-spam-corpus with
# its fixed seed; the hard ham's training half is among the ham learnt.
#
# First the starting values are chosen inside the training half alone:
# bench/spam_folds.py cross-validates over five folds of it (the matcher
# trained from four, checking the fifth) and prints every choice it tried,
# the chosen PatternMatchWords, SpamMarkThreshold and heuristic actions with
# their figures fold by fold, and whether quarn.cfg.example starts with
# them. Then the held-out half is measured, once.
#
# quarn is measured three ways (bench_spam_check_vs_spamd's
# BM_CorpusVerdicts, one message at a time as SMTP mail):
# - the starting configuration: the [SpamBlocker] section of
#   quarn.cfg.example with the agent files shipped in data/patternmatch
#   (scripts/make-spam-agents builds them from the training half);
# - the pattern matcher alone: the starting configuration's matcher settings
#   (PatternMatchWords, SpamMarkThreshold) with every heuristic action at its
#   default (None), the matcher trained from the training half put in its
#   training folders, no shipped agent files;
# - the starting configuration trained on the user's folders: its settings,
#   the training half in the training folders and the shipped agent files
#   removed, as docs/spam-blocker.md tells a user to retrain;
# - the same with the mark threshold chosen again after retraining as
#   docs/spam-blocker.md tells (one in two hundred clean messages marked at
#   most), from the folds' scores of the training half.
# bogofilter learns the training half message by message (-s, -n) and
# classifies each held-out message (Unsure counts as passed, not caught);
# spamd (default rules, network tests off, see bench/spam_peers.sh) runs
# without Bayes and with Bayes learnt from the training half by sa-learn.
# A false positive is a held-out ham or hard ham message that was not
# passed. Last, the shares of the training half's ham, hard ham and spam that
# each heuristic alone at Mark marks (BM_HeuristicShares, run by the folds),
# the figures of the heuristics table of docs/spam-blocker.md.
#
# Everything runs on the cores CORES names (default 2-7; never 0-1). BUILD
# names the Release build folder (default build-bench); it is configured
# with the benchmarks and the program built when needed. Needs: apt-get
# install -y bogofilter spamd spamc zstd python3
set -e
cd "$(dirname "$0")/.."
build=${BUILD:-build-bench}
cores=${CORES:-2-7}
corpus=${SPAM_CORPUS:-../shared/data/spam-corpus.tar.zst}
hard_ham=${HARD_HAM:-../shared/data/hard-ham.tar.zst}
bench_name=spam_accuracy
. bench/spam_peers.sh
build_spam_bench
taskset -c "$cores" nice cmake --build "$build" --target quarn_example_configuration >/dev/null

scripts/split-spam-corpus "$corpus" "$hard_ham" "$run/corpus"
train="$run/corpus/train"
test="$run/corpus/test"

# The [SpamBlocker] settings of the example configuration, taken out of their comments.
starting=$(awk '/^\[/ { inside = ($0 == "[SpamBlocker]"); next } inside && /^;[A-Za-z]+=/ { print substr($0, 2) }' "$build/bin/quarn.cfg.example")
echo "$starting" >"$run/starting.cfg"

# The starting values chosen by cross-validation inside the training half.
echo
mkdir -p "$run/folds"
taskset -c "$cores" nice python3 bench/spam_folds.py "$build/bin/bench_spam_check_vs_spamd" "$train" "$run/folds" \
    "$run/starting.cfg"
python3 - "$run/folds/chosen.cfg" "$run/starting.cfg" <<'COMPARE'
import sys
def settings(path):
    return {l.split("=")[0].lower(): l.strip().split("=", 1)[1].lower() for l in open(path) if "=" in l}
chosen, start = settings(sys.argv[1]), settings(sys.argv[2])
differ = sorted({k for k in chosen if start.get(k) != chosen[k]} |
                {k for k, v in start.items() if v in ("weight", "mark") and k not in chosen})
print("quarn.cfg.example starts with the chosen values" if not differ else
      "quarn.cfg.example differs from the chosen values in: " + ", ".join(differ))
print()
COMPARE

# quarn's counters for one configuration: "ham hardham spam" (passed, passed, caught).
quarn_row() {
    QUARN_SPAM_CORPUS="$test" QUARN_SPAM_SETTINGS="$1" QUARN_SPAM_AGENTS="$2" QUARN_SPAM_TRAINING="$3" \
        taskset -c "$cores" nice "$build/bin/bench_spam_check_vs_spamd" --benchmark_filter=CorpusVerdicts \
        --benchmark_out="$run/report.json" --benchmark_out_format=json >"$run/bench.out" 2>&1 || {
        cat "$run/bench.out" >&2
        exit 1
    }
    echo "$(bench_counter BM_CorpusVerdicts ham_passed "$run/report.json")" \
        "$(bench_counter BM_CorpusVerdicts hard_ham_passed "$run/report.json")" \
        "$(bench_counter BM_CorpusVerdicts spam_caught "$run/report.json")"
}
starting_row=$(quarn_row "$starting" "$(pwd)/data/patternmatch" "")
alone_row=$(quarn_row "$(echo "$starting" | grep -E '^(PatternMatchWords|SpamMarkThreshold)=')" "" "$train")
trained_row=$(quarn_row "$starting" "" "$train")
# Retrained, with the mark threshold chosen again as docs/spam-blocker.md
# tells, from the folds' scores (bench/spam_folds.py).
retrained_threshold=$(cat "$run/folds/retrained-threshold")
rechosen_row=$(quarn_row "$(echo "$starting" | grep -v '^SpamMarkThreshold=')
SpamMarkThreshold=$retrained_threshold" "" "$train")

# bogofilter: exit 0 spam, 1 ham, 2 unsure.
mkdir -p "$run/bogofilter"
for message in "$train/Spam"/*; do taskset -c "$cores" bogofilter -d "$run/bogofilter" -s <"$message"; done
for message in "$train/NonSpam"/*; do taskset -c "$cores" bogofilter -d "$run/bogofilter" -n <"$message"; done
bogofilter_row=""
for kind in ham hardham spam; do
    count=0
    for message in "$test/$kind"/*; do
        code=0
        taskset -c "$cores" bogofilter -d "$run/bogofilter" <"$message" || code=$?
        case "$kind:$code" in
            ham:1 | ham:2 | hardham:1 | hardham:2 | spam:0) count=$((count + 1)) ;;
            *:0 | *:1 | *:2) ;;
            *) echo "bogofilter failed ($code) on $message" >&2; exit 1 ;;
        esac
    done
    bogofilter_row="$bogofilter_row $count"
done

# spamd's verdicts on the held-out half: "ham hardham spam" (passed, passed,
# caught), three spamc at once.
spamd_row() {
    for kind in ham hardham spam; do
        find "$test/$kind" -type f | taskset -c "$cores" xargs -P 3 -I{} sh -c \
            'code=0; spamc -d 127.0.0.1 -p "$1" -c -x <"$2" >/dev/null || code=$?; echo "$3:$code"' \
            spamc "$spamd_port" {} "$kind"
    done | awk -F: '$2 != 0 && $2 != 1 { failed = 1 } $0 == "ham:0" { ham++ } $0 == "hardham:0" { hard++ }
        $0 == "spam:1" { spam++ } END { if (failed) exit 1; printf "%d %d %d", ham, hard, spam }'
}
start_spamd
spamd_plain=$(spamd_row)
kill "$spamd_pid" && wait "$spamd_pid" 2>/dev/null || true
# Bayes learnt from the training half, used and never learnt from the checks.
bayes="use_bayes 1\\nbayes_auto_learn 0\\nbayes_path $run/bayes/bayes\\nbayes_file_mode 0777\\n"
mkdir -p "$run/bayes"
spamd_config "$bayes"
taskset -c "$cores" sa-learn --siteconfigpath="$run/spamassassin" --spam "$train/Spam" >/dev/null
taskset -c "$cores" sa-learn --siteconfigpath="$run/spamassassin" --ham "$train/NonSpam" >/dev/null
chmod -R a+rwX "$run/bayes"
start_spamd "$bayes"
spamd_bayes=$(spamd_row)

python3 - "$(ls "$test/ham" | wc -l)" "$(ls "$test/hardham" | wc -l)" "$(ls "$test/spam" | wc -l)" \
    "$starting_row" "$alone_row" "$trained_row" "$rechosen_row" "$retrained_threshold" "$bogofilter_row" \
    "$spamd_plain" "$spamd_bayes" "$run/folds/heuristics.txt" <<'TABLE'
import sys
totals = [int(v) for v in sys.argv[1:4]]
columns = [("quarn, starting configuration", sys.argv[4], True),
           ("quarn, matcher alone", sys.argv[5], True),
           ("quarn, retrained from the user's folders", sys.argv[6], True),
           ("quarn, retrained, mark threshold chosen again (%s)" % sys.argv[8], sys.argv[7], True),
           ("bogofilter (Unsure passed)", sys.argv[9], False),
           ("spamd, no Bayes", sys.argv[10], False),
           ("spamd, Bayes learnt from the half", sys.argv[11], False)]
counts = []
for _, text, shares in columns:
    values = [float(v) for v in text.split()]
    counts.append([round(v * t) if shares else int(v) for v, t in zip(values, totals)])
print("the held-out half, measured once: %d ham, %d hard ham, %d spam (scripts/split-spam-corpus)" % tuple(totals))
print("| | " + " | ".join(name for name, _, _ in columns) + " |")
print("|---" * (len(columns) + 1) + "|")
for i, label in enumerate(("ham passed", "hard ham passed", "spam caught")):
    print("| %s | " % label + " | ".join("%d (%.1f %%)" % (c[i], 100.0 * c[i] / totals[i]) for c in counts) + " |")
print("| false positives | " + " | ".join("%d" % (totals[0] - c[0] + totals[1] - c[1]) for c in counts) + " |")
print()
print("each heuristic alone at Mark on the training half: %-13s %8s %8s %8s" % ("", "ham", "hard ham", "spam"))
for line in open(sys.argv[12]):
    key, ham, hard, spam = line.split()
    print("  %-62s %7.1f%% %7.1f%% %7.1f%%" % (key, 100 * float(ham), 100 * float(hard), 100 * float(spam)))
TABLE

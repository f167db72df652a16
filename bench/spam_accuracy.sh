#!/bin/sh
# The share of ham passed and of spam caught by quarn's spam check beside
# bogofilter and spamd, all trained on the same half of a labelled public
# corpus and measured on the other half: the 500 spam and 2,500 ham of
# SPAM_CORPUS (default ../shared/data/spam-corpus.tar.zst beside the
# checkout), split by scripts/split-spam-corpus with its fixed seed.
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
#   removed, as docs/spam-blocker.md tells a user to retrain.
# bogofilter learns the training half message by message (-s, -n) and
# classifies each held-out message (Unsure counts as passed, not caught);
# spamd (default rules, network tests off, see bench/spam_peers.sh) runs
# without Bayes and with Bayes learnt from the training half by sa-learn.
# A false positive is a held-out ham message that was not passed. Then the
# share of ham and of spam each heuristic alone at Mark marks
# (BM_HeuristicShares), the figures of the heuristics table of
# docs/spam-blocker.md.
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
bench_name=spam_accuracy
. bench/spam_peers.sh
build_spam_bench
taskset -c "$cores" nice cmake --build "$build" --target quarn_example_configuration >/dev/null

scripts/split-spam-corpus "$corpus" "$run/corpus"
train="$run/corpus/train"
test="$run/corpus/test"
ham=$(ls "$test/ham" | wc -l)
spam=$(ls "$test/spam" | wc -l)

# The [SpamBlocker] settings of the example configuration, taken out of their comments.
starting=$(awk '/^\[/ { inside = ($0 == "[SpamBlocker]"); next } inside && /^;[A-Za-z]+=/ { print substr($0, 2) }' "$build/bin/quarn.cfg.example")

# quarn's counters for one configuration: "passed caught falsepositives".
quarn_row() {
    QUARN_SPAM_CORPUS="$test" QUARN_SPAM_SETTINGS="$1" QUARN_SPAM_AGENTS="$2" QUARN_SPAM_TRAINING="$3" \
        taskset -c "$cores" nice "$build/bin/bench_spam_check_vs_spamd" --benchmark_filter=CorpusVerdicts \
        --benchmark_out="$run/report.json" --benchmark_out_format=json >"$run/bench.out" 2>&1 || {
        cat "$run/bench.out" >&2
        exit 1
    }
    echo "$(bench_counter BM_CorpusVerdicts ham_passed "$run/report.json")" \
        "$(bench_counter BM_CorpusVerdicts spam_caught "$run/report.json")" \
        "$(bench_counter BM_CorpusVerdicts false_positives "$run/report.json")"
}
starting_row=$(quarn_row "$starting" "$(pwd)/data/patternmatch" "")
alone_row=$(quarn_row "$(echo "$starting" | grep -E '^(PatternMatchWords|SpamMarkThreshold)=')" "" "$train")
trained_row=$(quarn_row "$starting" "" "$train")

# bogofilter: exit 0 spam, 1 ham, 2 unsure.
mkdir -p "$run/bogofilter"
for message in "$train/Spam"/*; do taskset -c "$cores" bogofilter -d "$run/bogofilter" -s <"$message"; done
for message in "$train/NonSpam"/*; do taskset -c "$cores" bogofilter -d "$run/bogofilter" -n <"$message"; done
bogofilter_ham=0
bogofilter_spam=0
for kind in ham spam; do
    for message in "$test/$kind"/*; do
        code=0
        taskset -c "$cores" bogofilter -d "$run/bogofilter" <"$message" || code=$?
        case "$kind:$code" in
            ham:1 | ham:2) bogofilter_ham=$((bogofilter_ham + 1)) ;;
            spam:0) bogofilter_spam=$((bogofilter_spam + 1)) ;;
            *:0 | *:1 | *:2) ;;
            *) echo "bogofilter failed ($code) on $message" >&2; exit 1 ;;
        esac
    done
done

# spamd's verdicts on the held-out half: "passed caught", four spamc at once.
spamd_row() {
    for kind in ham spam; do
        find "$test/$kind" -type f | taskset -c "$cores" xargs -P 4 -I{} sh -c \
            'code=0; spamc -d 127.0.0.1 -p "$1" -c -x <"$2" >/dev/null || code=$?; echo "$3:$code"' \
            spamc "$spamd_port" {} "$kind"
    done | awk -F: '$2 != 0 && $2 != 1 { failed = 1 } $0 == "ham:0" { ham++ } $0 == "spam:1" { spam++ }
        END { if (failed) exit 1; printf "%d %d", ham, spam }'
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

QUARN_SPAM_CORPUS="$test" taskset -c "$cores" nice "$build/bin/bench_spam_check_vs_spamd" \
    --benchmark_filter=HeuristicShares --benchmark_out="$run/heuristics.json" --benchmark_out_format=json \
    >"$run/bench.out" 2>&1 || {
    cat "$run/bench.out" >&2
    exit 1
}

python3 - "$ham" "$spam" "$starting_row" "$alone_row" "$trained_row" "$bogofilter_ham $bogofilter_spam" \
    "$spamd_plain" "$spamd_bayes" "$run/heuristics.json" <<'TABLE'
import json, sys
ham, spam = int(sys.argv[1]), int(sys.argv[2])
print("corpus: the held-out half, %d ham and %d spam (scripts/split-spam-corpus)" % (ham, spam))
print("%-58s %14s %14s %16s" % ("", "ham passed", "spam caught", "false positives"))
def row(name, passed, caught):
    print("%-58s %6d (%5.1f%%) %6d (%5.1f%%) %16d" % (name, passed, 100.0 * passed / ham, caught,
                                                     100.0 * caught / spam, ham - passed))
for name, text in (("quarn, starting configuration", sys.argv[3]),
                   ("quarn, pattern matcher alone, trained on the half", sys.argv[4]),
                   ("quarn, starting configuration trained on the user's folders", sys.argv[5])):
    passed, caught, _ = (float(v) for v in text.split())
    row(name, round(passed * ham), round(caught * spam))
for name, text in (("bogofilter, trained on the half (Unsure passed)", sys.argv[6]),
                   ("spamd, default rules, no Bayes", sys.argv[7]),
                   ("spamd, default rules, Bayes learnt from the half", sys.argv[8])):
    passed, caught = (int(v) for v in text.split())
    row(name, passed, caught)
print()
print("each heuristic alone at Mark: %-28s %8s %8s" % ("", "ham", "spam"))
counters = json.load(open(sys.argv[9]))["benchmarks"][0]
for key in sorted(k[:-4] for k in counters if k.endswith("_ham")):
    print("  %-55s %7.1f%% %7.1f%%" % (key, 100 * counters[key + "_ham"], 100 * counters[key + "_spam"]))
TABLE

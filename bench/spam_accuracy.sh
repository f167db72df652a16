#!/bin/sh
# The share of ham passed and of spam caught by quarn's spam check (the
# shipped settings, the pattern matcher as shipped: no agent files and no
# training folders, so untrained) beside spamd (default rules, network
# tests off, see bench/spam_peers.sh) on the same public corpus of real
# raw messages: the ham and spam mailboxes of bogofilter's test inputs
# (src/tests/inputs/good.mbx and spam.mbx of Debian's bogofilter 1.2.5
# source, fetched by URL and checked against its SHA-256, unpacked into the
# run folder, never kept). A message counts as caught by quarn when its
# verdict marks, blocks or deletes it, and by spamd when spamc -c calls it
# spam. Goal: ham passed at least as often as by spamd.
#
# Everything runs on the cores CORES names (default 2-7; never 0-1). BUILD
# names the Release build folder (default build-bench); it is configured
# with the benchmarks and the program built when needed.
set -e
cd "$(dirname "$0")/.."
build=${BUILD:-build-bench}
cores=${CORES:-2-7}
bench_name=spam_accuracy
corpus_url=http://deb.debian.org/debian/pool/main/b/bogofilter/bogofilter_1.2.5.orig.tar.xz
corpus_sha256=3248a1373bff552c500834adbea4b6caee04224516ae581fb25a4c6a6dee89ea
. bench/spam_peers.sh
build_spam_bench

curl -fsSL -o "$run/corpus.tar.xz" "$corpus_url"
echo "$corpus_sha256  $run/corpus.tar.xz" | sha256sum -c --quiet
tar -xJf "$run/corpus.tar.xz" -C "$run" --wildcards '*/src/tests/inputs/good.mbx' '*/src/tests/inputs/spam.mbx'
python3 - "$run" <<'SPLIT'
import glob, mailbox, os, sys
run = sys.argv[1]
for box, kind in (("good.mbx", "ham"), ("spam.mbx", "spam")):
    folder = os.path.join(run, "corpus", kind)
    os.makedirs(folder)
    for number, message in enumerate(mailbox.mbox(glob.glob(run + "/*/src/tests/inputs/" + box)[0])):
        with open(os.path.join(folder, "%03d.eml" % number), "wb") as out:
            out.write(message.as_bytes())
SPLIT

start_spamd
spamd_ham=0
spamd_spam=0
for kind in ham spam; do
    for message in "$run/corpus/$kind"/*; do
        code=0
        taskset -c "$cores" spamc -d 127.0.0.1 -p "$spamd_port" -c -x <"$message" >/dev/null || code=$?
        case "$kind:$code" in
            ham:0) spamd_ham=$((spamd_ham + 1)) ;;
            spam:1) spamd_spam=$((spamd_spam + 1)) ;;
            *:0 | *:1) ;;
            *) echo "spamc failed ($code) on $message" >&2; exit 1 ;;
        esac
    done
done

QUARN_SPAM_CORPUS="$run/corpus" taskset -c "$cores" nice "$build/bin/bench_spam_check_vs_spamd" \
    --benchmark_filter=CorpusVerdicts --benchmark_out="$run/report.json" --benchmark_out_format=json \
    >"$run/bench.out" 2>&1 || {
    cat "$run/bench.out" >&2
    exit 1
}
ham=$(ls "$run/corpus/ham" | wc -l)
spam=$(ls "$run/corpus/spam" | wc -l)
python3 - "$ham" "$spam" "$spamd_ham" "$spamd_spam" \
    "$(bench_counter BM_CorpusVerdicts ham_passed "$run/report.json")" \
    "$(bench_counter BM_CorpusVerdicts spam_caught "$run/report.json")" <<'SHARES'
import sys
ham, spam, spamd_ham, spamd_spam = (int(v) for v in sys.argv[1:5])
quarn_ham, quarn_spam = (float(v) for v in sys.argv[5:7])
print("corpus: bogofilter 1.2.5 src/tests/inputs, %d ham (good.mbx), %d spam (spam.mbx)" % (ham, spam))
print("quarn: ham passed %d/%d (%.1f%%), spam caught %d/%d (%.1f%%)" % (
    round(quarn_ham * ham), ham, 100 * quarn_ham, round(quarn_spam * spam), spam, 100 * quarn_spam))
print("spamd: ham passed %d/%d (%.1f%%), spam caught %d/%d (%.1f%%)" % (
    spamd_ham, ham, 100.0 * spamd_ham / ham, spamd_spam, spam, 100.0 * spamd_spam / spam))
SHARES

#!/usr/bin/env python3
"""Chooses the spam blocker's starting values by k-fold cross-validation
inside the training half alone (bench/spam_accuracy.sh, scripts/make-spam-agents).

Usage: bench/spam_folds.py BENCH TRAIN WORK SETTINGS

BENCH is bench_spam_check_vs_spamd, TRAIN the training half of
scripts/split-spam-corpus (train/Spam and train/NonSpam, hard ham named
"hard-..." among the NonSpam), WORK an empty folder for the folds, SETTINGS a
file of the starting [SpamBlocker] settings (one key=value a line) whose
other keys every run keeps.

The training half's spam, ham and hard ham are each shuffled with a fixed
seed and dealt into K folds. In each fold the matcher trains from the other
folds, as a user's training folders teach it (the folder trained from
scratch, the agent files written), and those agents then check the fold's
messages under each choice of values. For a choice, the mark threshold is
the lowest score at which the pooled out-of-fold results pass at least
HAM_GOAL of the ham and HARD_HAM_GOAL of the hard ham, and the choice is
worth the spam caught there. First PatternMatchWords (of WORDS) with every
heuristic at None (the defaults); then, one at a time, the heuristic (of
those that alone at Mark mark any message of the training half) and action
(Weight: its finding weighs in the matcher's score; Mark: its finding marks
the message) that catch the most spam, while that is at least MIN_GAIN
more (the actions of LEFT_OUT are not tried); then the words again with
those heuristics. The checks of each choice run fold by fold at once. Prints every choice tried (the
given starting values first) and the chosen one fold by fold, and writes the
chosen settings to WORK/chosen.cfg. Last, the mark threshold that
docs/spam-blocker.md has a user choose after retraining, from the chosen
values' out-of-fold scores, goes to WORK/retrained-threshold. No message of
the held-out half is read.
"""
import concurrent.futures
import json
import os
import random
import subprocess
import sys

SEED = 2002
K = 5
WORDS = (25, 45, 70, 100, 150, 200, 300)
ACTIONS = ("Weight", "Mark")
# Actions left out of the choice whatever the folds say, because the
# corpus's years do not show the legitimate mail that trips them today:
# many mailers send non-Latin text in base64 alone (Base64, a fixed strong
# spam weight at Weight), and newsletters' tracked links name one host and
# lead to another (NonMatchURL, acting alone at Mark).
LEFT_OUT = {("base64", "Weight"), ("base64", "Mark"), ("nonmatchurl", "Mark")}
HAM_GOAL = 0.995
HARD_HAM_GOAL = 0.975
# After retraining the docs choose the threshold that marks at most one in
# two hundred of the site's clean messages.
RETRAINED_CLEAN_GOAL = 0.995
MIN_GAIN = 2
HARD_PREFIX = "hard-"
# The keys each candidate sets; every other line of SETTINGS is kept.
CHOSEN_KEYS = ("PatternMatchWords", "SpamMarkThreshold")


def run_bench(bench, env, filter_name, report):
    """Runs one benchmark of BENCH with env added; its JSON report's first run."""
    full = dict(os.environ, **env)
    done = subprocess.run([bench, "--benchmark_filter=" + filter_name, "--benchmark_out=" + report,
                           "--benchmark_out_format=json"], env=full, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("%s failed:\n%s%s" % (bench, done.stdout, done.stderr))
    run = json.load(open(report))["benchmarks"][0]
    if "error_message" in run:
        sys.exit("%s: %s" % (bench, run["error_message"]))
    return run


def link_all(names, source, target):
    os.makedirs(target, exist_ok=True)
    for name in names:
        os.link(os.path.join(source, name), os.path.join(target, name))


def deal(names, seed_offset):
    """names shuffled with the fixed seed and dealt into K folds."""
    names = sorted(names)
    random.Random(SEED + seed_offset).shuffle(names)
    return [names[i::K] for i in range(K)]


def read_scores(path):
    """The lines of a scores file: (kind, name, score, caught, reason)."""
    records = []
    for line in open(path, encoding="utf-8", errors="replace"):
        kind, name, score, caught, reason = line.rstrip("\n").split("\t", 4)
        records.append((kind, name, int(score), caught == "1", reason))
    return records


def caught_at(record, threshold):
    """Whether the message is caught with the mark threshold: by its score,
    or by a finding other than the matcher's."""
    _, _, score, caught, reason = record
    by_other = caught and not reason.startswith("pattern matched")
    return by_other or (score >= 0 and score >= threshold)


def shares(records, threshold):
    """(ham passed, hard ham passed, spam caught) as (count, total) pairs."""
    result = {}
    for kind in ("ham", "hardham", "spam"):
        mine = [r for r in records if r[0] == kind]
        hits = sum(1 for r in mine if caught_at(r, threshold))
        result[kind] = (hits if kind == "spam" else len(mine) - hits, len(mine))
    return result


def clean_passed(records, threshold):
    """The share of the clean mail, ham and hard ham together, passed."""
    got = shares(records, threshold)
    total = got["ham"][1] + got["hardham"][1]
    return (got["ham"][0] + got["hardham"][0]) / total if total else 1.0


def share_text(pair):
    count, total = pair
    return "%4d/%-4d %5.1f%%" % (count, total, 100.0 * count / total if total else 0.0)


def lowest_threshold(records):
    """The lowest mark threshold (1-100) that meets the ham goals, None when
    none does."""
    for threshold in range(1, 101):
        got = shares(records, threshold)
        ham, hard = got["ham"], got["hardham"]
        if ham[0] >= HAM_GOAL * ham[1] and hard[0] >= HARD_HAM_GOAL * hard[1]:
            return threshold
    return None


def settings_text(kept, chosen, words):
    """The settings of a run: kept, the words, and chosen, each heuristic as "Key=Action"."""
    return "\n".join(kept + ["PatternMatchWords=%d" % words] + list(chosen)) + "\n"


def prepare_fold(bench, train, work, folds, fold, kept):
    """Links the fold's training and checked messages and trains its agents
    from the other folds' messages, as a user's training folders teach them."""
    folder = os.path.join(work, "fold%d" % fold)
    for other in range(K):
        if other == fold:
            continue
        link_all(folds["spam"][other], os.path.join(train, "Spam"), os.path.join(folder, "train", "Spam"))
        for kind in ("ham", "hardham"):
            link_all(folds[kind][other], os.path.join(train, "NonSpam"), os.path.join(folder, "train", "NonSpam"))
    link_all(folds["spam"][fold], os.path.join(train, "Spam"), os.path.join(folder, "test", "spam"))
    link_all(folds["ham"][fold], os.path.join(train, "NonSpam"), os.path.join(folder, "test", "ham"))
    link_all(folds["hardham"][fold], os.path.join(train, "NonSpam"), os.path.join(folder, "test", "hardham"))
    run_bench(bench, {"QUARN_SPAM_CORPUS": os.path.join(folder, "test"),
                      "QUARN_SPAM_SETTINGS": settings_text(kept, [], WORDS[0]),
                      "QUARN_SPAM_TRAINING": os.path.join(folder, "train"),
                      "QUARN_SPAM_AGENTS_OUT": os.path.join(folder, "agents")},
              "CorpusVerdicts", os.path.join(folder, "report.json"))
    print("fold %d of %d: trained on %d spam and %d ham, checks %d spam, %d ham, %d hard ham" % (
        fold + 1, K, sum(len(folds["spam"][o]) for o in range(K) if o != fold),
        sum(len(folds["ham"][o]) + len(folds["hardham"][o]) for o in range(K) if o != fold),
        len(folds["spam"][fold]), len(folds["ham"][fold]), len(folds["hardham"][fold])), flush=True)


def check_fold(bench, work, fold, kept, chosen, words):
    """The records of the fold's messages checked with its agents."""
    folder = os.path.join(work, "fold%d" % fold)
    scores = os.path.join(folder, "scores")
    run_bench(bench, {"QUARN_SPAM_CORPUS": os.path.join(folder, "test"),
                      "QUARN_SPAM_SETTINGS": settings_text(kept, chosen, words),
                      "QUARN_SPAM_AGENTS": os.path.join(folder, "agents"), "QUARN_SPAM_SCORES_OUT": scores},
              "CorpusVerdicts", os.path.join(folder, "report.json"))
    return read_scores(scores)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    bench, train, work, settings_file = sys.argv[1:]
    base = [line.strip() for line in open(settings_file) if "=" in line]

    spam = sorted(os.listdir(os.path.join(train, "Spam")))
    nonspam = sorted(os.listdir(os.path.join(train, "NonSpam")))
    ham = [n for n in nonspam if not n.startswith(HARD_PREFIX)]
    hard = [n for n in nonspam if n.startswith(HARD_PREFIX)]

    # The whole training half as a corpus, for the heuristics' shares.
    whole = os.path.join(work, "whole")
    link_all(ham, os.path.join(train, "NonSpam"), os.path.join(whole, "ham"))
    link_all(hard, os.path.join(train, "NonSpam"), os.path.join(whole, "hardham"))
    link_all(spam, os.path.join(train, "Spam"), os.path.join(whole, "spam"))
    counters = run_bench(bench, {"QUARN_SPAM_CORPUS": whole}, "HeuristicShares",
                         os.path.join(work, "heuristics.json"))
    heuristics = sorted(k[:-4] for k in counters if k.endswith("_ham"))
    with open(os.path.join(work, "heuristics.txt"), "w") as out:
        for key in heuristics:
            out.write("%s %.4f %.4f %.4f\n" % (key, counters[key + "_ham"], counters[key + "_hardham"],
                                               counters[key + "_spam"]))
    heuristic_keys = {k.lower() for k in heuristics}
    kept = [line for line in base
            if line.split("=", 1)[0] not in CHOSEN_KEYS and line.split("=", 1)[0].lower() not in heuristic_keys]
    firing = [k for k in heuristics if counters[k + "_ham"] + counters[k + "_hardham"] + counters[k + "_spam"] > 0]

    folds = {kind: deal(names, offset) for offset, (kind, names) in
             enumerate((("spam", spam), ("ham", ham), ("hardham", hard)))}
    for fold in range(K):
        prepare_fold(bench, train, work, folds, fold, kept)
    results = {}

    def evaluate(chosen, words):
        """The pooled out-of-fold records, the records of each fold, the
        lowest threshold meeting the ham goals (None: none) and the spam
        caught there, for the heuristics chosen ("Key=Action") and words."""
        key = (tuple(sorted(chosen)), words)
        if key not in results:
            with concurrent.futures.ThreadPoolExecutor(K) as pool:
                per_fold = list(pool.map(lambda fold: check_fold(bench, work, fold, kept, chosen, words), range(K)))
            pooled = [record for records in per_fold for record in records]
            threshold = lowest_threshold(pooled)
            caught = shares(pooled, threshold)["spam"][0] if threshold else -1
            results[key] = (pooled, per_fold, threshold, caught)
        return results[key]

    def line(label, chosen, words):
        pooled, _, threshold, _ = evaluate(chosen, words)
        if threshold is None:
            print("%-34s %5d %9s" % (label, words, "none"), flush=True)
            return
        got = shares(pooled, threshold)
        print("%-34s %5d %9d %16s %16s %16s" % (label, words, threshold, share_text(got["ham"]),
                                                share_text(got["hardham"]), share_text(got["spam"])), flush=True)

    print()
    print("out-of-fold figures at the lowest threshold passing %.1f%% of ham and %.1f%% of hard ham:" % (
        100 * HAM_GOAL, 100 * HARD_HAM_GOAL))
    print("%-34s %5s %9s %16s %16s %16s" % ("heuristics (Key=Action)", "words", "threshold", "ham passed",
                                            "hard ham passed", "spam caught"))
    # The starting values as they are, for comparison.
    starting = [line for line in base if line.split("=", 1)[0].lower() in heuristic_keys and
                line.split("=", 1)[1].capitalize() in ACTIONS]
    starting_words = next((int(l.split("=")[1]) for l in base if l.startswith("PatternMatchWords=")), WORDS[0])
    line("the given starting values (%d)" % len(starting), starting, starting_words)
    # The words with every heuristic at None, then heuristics added one at a
    # time while one catches at least MIN_GAIN more spam, then the words again.
    for words in WORDS:
        line("none", [], words)
    words = max(WORDS, key=lambda w: evaluate([], w)[3])
    chosen = []
    while True:
        best = None
        for key in firing:
            if any(item.startswith(key + "=") for item in chosen):
                continue
            for action in ACTIONS:
                if (key, action) in LEFT_OUT:
                    continue
                item = "%s=%s" % (key, action)
                caught = evaluate(chosen + [item], words)[3]
                if caught >= evaluate(chosen, words)[3] + MIN_GAIN and (best is None or caught > best[1]):
                    best = (item, caught)
        if best is None:
            break
        chosen.append(best[0])
        line("+ " + best[0], chosen, words)
    for other in WORDS:
        if other != words:
            line("chosen heuristics", chosen, other)
    words = max(WORDS, key=lambda w: (evaluate(chosen, w)[3], -abs(w - words)))
    pooled, per_fold, threshold, _ = evaluate(chosen, words)
    if threshold is None:
        sys.exit("no choice meets the ham goals on the folds")
    print()
    print("chosen: %s, every other heuristic None, PatternMatchWords=%d, SpamMarkThreshold=%d; "
          "fold by fold:" % (", ".join(chosen) or "none", words, threshold))
    print("%-6s %16s %16s %16s" % ("fold", "ham passed", "hard ham passed", "spam caught"))
    for fold, records in enumerate(per_fold):
        got = shares(records, threshold)
        print("%-6d %16s %16s %16s" % (fold + 1, share_text(got["ham"]), share_text(got["hardham"]),
                                        share_text(got["spam"])))
    got = shares(pooled, threshold)
    print("%-6s %16s %16s %16s" % ("all", share_text(got["ham"]), share_text(got["hardham"]),
                                    share_text(got["spam"])))
    with open(os.path.join(work, "chosen.cfg"), "w") as out:
        out.write("PatternMatchWords=%d\nSpamMarkThreshold=%d\n" % (words, threshold))
        for item in chosen:
            out.write(item + "\n")
    # The threshold chosen again after retraining as docs/spam-blocker.md
    # tells: at most one in two hundred clean messages marked, the scores of
    # the folds standing in for a few days of the site's own mail.
    retrained = next(t for t in range(1, 101) if clean_passed(pooled, t) >= RETRAINED_CLEAN_GOAL)
    got = shares(pooled, retrained)
    print()
    print("retrained, the mark threshold chosen again from the scores as the docs tell (%.1f%% of the clean mail, "
          "ham and hard ham together, passed): %d; there %s ham, %s hard ham, %s spam" % (
              100 * RETRAINED_CLEAN_GOAL, retrained, share_text(got["ham"]), share_text(got["hardham"]),
              share_text(got["spam"])))
    with open(os.path.join(work, "retrained-threshold"), "w") as out:
        out.write("%d\n" % retrained)

main()

"""The lines of ratios, the checks and the summary in markdown."""

from .timing import fmt_s, median

# Ratios: Warolin's median over the peer's. The reading counts against the
# fastest of find, bfs and fd; "memory" is in bytes of peak RSS per listed file.
GOALS = {"reading": 0.6, "flat": 1.0, "copy": 0.75, "delete": 0.7, "windows": 1.15,
         "sftp_copy": 1.0, "sftp_delete": 1.0}
MEMORY_GOAL = 150
# System calls per archived file of the copy and the deletion together.
CALLS_GOAL = 16

# Lines of detail start below the times of the line they belong to.
INDENT = " " * 27


def goal_cell(key, ratio):
    """The summary's cell for the goal of `key` ("" where there is none)."""
    if key not in GOALS:
        return ""
    return f"≤ {GOALS[key]:.2f}: {'met' if ratio <= GOALS[key] else 'missed'}"


class Report:
    def __init__(self, verbose=False):
        self.verbose = verbose
        self.rows = []
        self.failures = []
        self.table = []            # (work, Warolin, peers, goal) for the summary
        self.notes = set()         # peers left out, for the summary
        self.printed_notes = set()

    def ratio(self, name, goal_key, ours, peer, peer_name, extra=""):
        """`ours` and `peer` are the lists of times; the ratio is of their medians."""
        if self.verbose:
            print(f"  {name}: Warolin {' '.join(f'{x * 1000:.0f}' for x in ours)} ms; "
                  f"{peer_name} {' '.join(f'{x * 1000:.0f}' for x in peer)} ms", flush=True)
        best = min(ours) / min(peer) if ours and peer and min(peer) > 0 else float("nan")
        ours, peer = median(ours), median(peer)
        ratio = ours / peer if peer > 0 else float("nan")
        extra = f"best of each {best:.2f}" + (f"; {extra}" if extra else "")
        goal = GOALS.get(goal_key)
        verdict = ""
        if goal is not None:
            verdict = "goal met" if ratio <= goal else "GOAL MISSED"
            verdict = f"(goal <= {goal:.2f}: {verdict})"
        line = (f"{name:<26} Warolin {fmt_s(ours)}  {peer_name:<22} {fmt_s(peer)}"
                f"  ratio {ratio:5.2f} {verdict}")
        print(line, flush=True)
        if extra:
            print(INDENT + extra, flush=True)
        self.rows.append(line if not extra else line + "\n" + INDENT + extra)
        return ratio

    def print_notes(self):
        """Prints the notes on peers left out that are not printed yet."""
        for note in sorted(self.notes):
            if note not in self.printed_notes:
                print(note, flush=True)
                self.printed_notes.add(note)

    def markdown(self):
        """The summary as a markdown table, ready for the README."""
        lines = ["| Work | Warolin | Peers (median in ms, ratio) | Goal |", "|---|---|---|---|"]
        for row in self.table:
            lines.append("| " + " | ".join(cell.replace("|", "\\|") for cell in row) + " |")
        return "\n".join(lines)

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)
            print(f"CHECK FAILED: {what}", flush=True)

#!/usr/bin/env python3
# Solves a constraint set with kiwisolver from scratch, for bench_ui_layout's
# anchor: kiwi_solve.py SET PASSES OUT.
#
# SET: the number of variables on the first line, then one constraint a
# line: "RELATION PRIORITY CONSTANT N VAR COEFFICIENT..." meaning
# Σ coefficient × variable + constant RELATION 0 (== <= >=), priority 1000
# required. Only the adds and the final update are timed, each pass in a
# fresh solver, as the benchmark times ours. OUT gets one line of pass
# times in seconds, then each variable's value, a line each.
import sys
import time

try:
    import kiwisolver
except ImportError:
    sys.stderr.write("kiwisolver is missing for %s: install Debian's python3-kiwisolver\n" % sys.executable)
    sys.exit(3)


def strength(priority):
    if priority >= 1000:
        return "required"
    # The sets hold no trade between priorities, so any order-keeping
    # weight gives the same optimum as our levels.
    return kiwisolver.strength.create(0, 0, priority)


def main():
    set_path, passes, out_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(set_path) as f:
        variables = [kiwisolver.Variable("v%d" % i) for i in range(int(f.readline()))]
        constraints = []
        for line in f:
            fields = line.split()
            relation, priority, constant, count = fields[0], float(fields[1]), float(fields[2]), int(fields[3])
            terms = [kiwisolver.Term(variables[int(fields[4 + 2 * i])], float(fields[5 + 2 * i])) for i in range(count)]
            constraints.append(kiwisolver.Constraint(kiwisolver.Expression(terms, constant), relation,
                                                     strength(priority)))
    times = []
    for _ in range(passes):
        solver = kiwisolver.Solver()
        start = time.perf_counter()
        for c in constraints:
            solver.addConstraint(c)
        solver.updateVariables()
        times.append(time.perf_counter() - start)
    with open(out_path, "w") as out:
        out.write(" ".join("%.9f" % t for t in times) + "\n")
        for v in variables:
            out.write("%.17g\n" % v.value())


main()

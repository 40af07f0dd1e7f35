#!/usr/bin/env python3
"""Start to interactive page: starts the real program several times, each with fresh folders
(no web storage, no caches), and measures from the start of the process to its log line
"page chargée" (the page's load event). Prints the figures beside the budget, a median of at
most 500 ms on 2 cores; never judges them. Needs a display and a session bus (outils/tester.sh
gives both).

    banc_demarrage.py PROGRAMME [LANCEMENTS]
    banc_demarrage.py --lancements N PROGRAMME [PROGRAMME...]

With several programs (a build from before a change beside today's), their launches alternate,
so that all of them see the same load of the machine; the figures are printed per program.

Also prints the processor time of every process of the program (the program, WebKit's network
and web processes) at that moment, and the load of the machine, to tell a slow start from a busy
machine."""
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

LIGNE = re.compile(rb"page charg\xc3\xa9e en (\d+) ms")
DELAI_S = 30
TICKS = os.sysconf("SC_CLK_TCK")


def processus():
    """pid -> (parent pid, processor time in ms, name) of every process."""
    table = {}
    for nom in os.listdir("/proc"):
        if not nom.isdigit():
            continue
        try:
            with open(f"/proc/{nom}/stat", "rb") as f:
                stat = f.read().decode(errors="replace")
        except OSError:
            continue
        fin_nom = stat.rindex(")")
        champs = stat[fin_nom + 2 :].split()
        ms = (int(champs[11]) + int(champs[12])) * 1000 // TICKS
        table[int(nom)] = (int(champs[1]), ms, stat[stat.index("(") + 1 : fin_nom])
    return table


def temps_par_processus(racine):
    """Processor time (ms) of the program and its descendants, summed by process name."""
    table = processus()
    enfants = {}
    for pid, (parent, _, _) in table.items():
        enfants.setdefault(parent, []).append(pid)
    resultat, pile = {}, [racine]
    while pile:
        pid = pile.pop()
        if pid in table:
            _, ms, nom = table[pid]
            resultat[nom] = resultat.get(nom, 0) + ms
        pile.extend(enfants.get(pid, []))
    return resultat


def lancement(programme):
    maison = tempfile.mkdtemp(prefix="banc-demarrage-")
    env = dict(os.environ, HOME=maison, NO_COLOR="1", NO_AT_BRIDGE="1", ORVEL_SORIEL_MULTI="1")
    for cle, dossier in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache")):
        env[cle] = os.path.join(maison, dossier)
        os.makedirs(env[cle])
    debut = time.monotonic()
    p = subprocess.Popen([programme], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    sortie, interne, fin = b"", None, None
    try:
        while interne is None and time.monotonic() - debut < DELAI_S:
            pret, _, _ = select.select([p.stdout], [], [], 0.5)
            if not pret:
                continue
            morceau = os.read(p.stdout.fileno(), 65536)
            if not morceau:
                break
            sortie += morceau
            if m := LIGNE.search(sortie):
                fin, interne = time.monotonic(), int(m.group(1))
        temps = temps_par_processus(p.pid)
    finally:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        shutil.rmtree(maison, ignore_errors=True)
    if interne is None:
        raise RuntimeError("la page ne s'est pas chargée en %d s :\n%s" % (DELAI_S, sortie.decode(errors="replace")[-3000:]))
    return (fin - debut) * 1000, interne, temps


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    if args[0] == "--lancements":
        nombre, programmes = int(args[1]), args[2:]
    else:
        programmes, nombre = args[:1], int(args[1]) if len(args) > 1 else 5
    for programme in programmes:
        lancement(programme)  # the system's own caches (libraries, fonts) warm, as on a used desktop
    mesures = {p: [] for p in programmes}
    for _ in range(nombre):
        for programme in programmes:
            mesures[programme].append(lancement(programme))
    print(f"banc du démarrage : {nombre} lancements, dossiers neufs, charge de la machine "
          f"{os.getloadavg()[0]:.1f} sur {os.cpu_count()} cœurs")
    for programme, liste in mesures.items():
        if len(programmes) > 1:
            print(f"{programme} :")
        externes = [m[0] for m in liste]
        internes = [m[1] for m in liste]
        noms = sorted({n for m in liste for n in m[2]})
        temps = {n: statistics.median(m[2].get(n, 0) for m in liste) for n in noms}
        print(f"  lancement → page chargée : médiane {statistics.median(externes):.0f} ms "
              f"(min {min(externes):.0f}, max {max(externes):.0f}) ; budget : médiane ≤ 500 ms sur 2 cœurs")
        print(f"  dont depuis main() : médiane {statistics.median(internes):.0f} ms")
        print(f"  temps processeur jusque-là : {sum(temps.values()):.0f} ms, "
              + ", ".join(f"{n} {t:.0f}" for n, t in temps.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())

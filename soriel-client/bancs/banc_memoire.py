#!/usr/bin/env python3
"""Memory at rest: starts the bench server, signs in there as the seed's administrator, starts the
real program with that session (fresh folders), waits for its page, leaves it idle, then reads
the proportional set size (PSS, /proc/PID/smaps_rollup) and the thread count of every process of
the program (the program, WebKit's web and network processes, any other child) and their total.
Prints the figures beside the budget (total ≤ 150 MB idle and signed in); never judges them.
PSS shares each page among the processes that map it, other programs' included: on a machine
where other WebKit programs run, the libraries' pages are shared with them and the PSS drops. The
private memory (pages no other process maps) is printed beside it, but it moves with them too: a
library page that another program maps is no longer private. "seul" is the figure that holds
whatever else runs: each resident page (read from /proc/PID/pagemap, which needs root) shared only
among the program's own processes, as on a machine where nothing else maps it.
Needs a display and a session bus (outils/tester.sh gives both).

    banc_memoire.py [--repos S] [--lancements N] [--cartes] PROGRAMME [PROGRAMME...]

With several programs (e.g. a build from before a change beside today's), their launches
alternate, so that all of them see the same load of the machine; the medians are printed per
program. --cartes also prints, for the last launch, the largest mappings of each process."""
import argparse
import array
import collections
import json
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
import urllib.request

RACINE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVEUR = os.path.join(RACINE, "banc", "serveur", "principal.js")
GRAINE = os.path.join(RACINE, "banc", "serveur", "graine-demo.json")
COURRIEL, MOT_DE_PASSE = "admin@orvel.test", "admin-orvel-2024"
LIGNE_PAGE = re.compile(rb"page charg\xc3\xa9e en (\d+) ms")
DELAI_S = 30


def lire(chemin):
    with open(chemin, "rb") as f:
        return f.read().decode(errors="replace")


def descendants(racine):
    """pid -> name of the process and all its descendants."""
    parents = {}
    for nom in os.listdir("/proc"):
        if not nom.isdigit():
            continue
        try:
            stat = lire(f"/proc/{nom}/stat")
        except OSError:
            continue
        fin_nom = stat.rindex(")")
        parents[int(nom)] = (int(stat[fin_nom + 2 :].split()[1]), stat[stat.index("(") + 1 : fin_nom])
    resultat, pile = {}, [racine]
    while pile:
        pid = pile.pop()
        if pid in parents and pid not in resultat:
            resultat[pid] = parents[pid][1]
            pile.extend(p for p, (parent, _) in parents.items() if parent == pid)
    return resultat


def champ_ko(texte, nom):
    m = re.search(rf"^{nom}:\s+(\d+) kB", texte, re.M)
    return int(m.group(1)) if m else 0


def mesure_processus(pid):
    """(PSS in kB, private memory in kB, threads), or None when the process is gone."""
    try:
        rollup = lire(f"/proc/{pid}/smaps_rollup")
        threads = int(re.search(r"^Threads:\s+(\d+)", lire(f"/proc/{pid}/status"), re.M).group(1))
    except (OSError, AttributeError):
        return None
    return champ_ko(rollup, "Pss"), champ_ko(rollup, "Private_Clean") + champ_ko(rollup, "Private_Dirty"), threads


PAGE_KO = os.sysconf("SC_PAGE_SIZE") // 1024


def cadres(pid):
    """Physical frames of the process's resident pages, or None when they cannot be read."""
    plages, debut, fin = [], 0, 0
    try:
        for ligne in lire(f"/proc/{pid}/smaps").splitlines():
            if m := re.match(r"^([0-9a-f]+)-([0-9a-f]+) ", ligne):
                debut, fin = int(m.group(1), 16), int(m.group(2), 16)
            elif ligne.startswith("Rss:") and int(ligne.split()[1]) > 0:
                plages.append((debut, fin))
        resultat, page = [], PAGE_KO * 1024
        with open(f"/proc/{pid}/pagemap", "rb") as f:
            for debut, fin in plages:
                f.seek(debut // page * 8)
                entrees = array.array("Q")
                entrees.frombytes(f.read((fin - debut) // page * 8))
                resultat.extend(e & ((1 << 55) - 1) for e in entrees if e >> 63)
    except OSError:
        return None
    # Without root the frame numbers read as zero.
    return resultat if any(resultat) else None


def pss_seul(cadres_par_pid):
    """pid -> PSS in kB with each page shared only among the given processes."""
    compte = collections.Counter(c for liste in cadres_par_pid.values() for c in liste)
    return {pid: sum(PAGE_KO / compte[c] for c in liste) for pid, liste in cadres_par_pid.items()}


def cartes(pid, nombre=12):
    """The largest mappings by PSS, summed by file (anonymous ones by their kind)."""
    try:
        texte = lire(f"/proc/{pid}/smaps")
    except OSError:
        return []
    sommes, nom = {}, None
    for ligne in texte.splitlines():
        champs = ligne.split()
        if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", ligne):
            nom = champs[5] if len(champs) > 5 else "[anonyme]"
        elif champs and champs[0] == "Pss:":
            sommes[nom] = sommes.get(nom, 0) + int(champs[1])
    return sorted(sommes.items(), key=lambda e: -e[1])[:nombre]


class Serveur:
    def __init__(self):
        self.p = subprocess.Popen(["node", SERVEUR, "--port", "0", "--graine", GRAINE], stdout=subprocess.PIPE)
        pret, _, _ = select.select([self.p.stdout], [], [], DELAI_S)
        if not pret:
            self.arreter()
            raise RuntimeError("le serveur du banc n'a pas démarré")
        self.url = self.p.stdout.readline().decode().strip()

    def appel(self, methode, chemin, corps=None):
        requete = urllib.request.Request(self.url + chemin, method=methode,
                                         data=json.dumps(corps).encode() if corps is not None else None,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(requete, timeout=10) as r:
            texte = r.read()
        return json.loads(texte) if texte else None

    def arreter(self):
        self.p.terminate()
        try:
            self.p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


def lancement(programme, serveur, repos_s, avec_cartes):
    jeton = serveur.appel("POST", "/api/v1/connexion", {"courriel": COURRIEL, "mot_de_passe": MOT_DE_PASSE})["jeton"]
    serveur.appel("DELETE", "/__banc/requetes")
    maison = tempfile.mkdtemp(prefix="banc-memoire-")
    env = dict(os.environ, HOME=maison, NO_COLOR="1", NO_AT_BRIDGE="1", ORVEL_SORIEL_MULTI="1",
               ORVEL_SORIEL_SERVEUR=serveur.url, ORVEL_SORIEL_JETON_SESSION=jeton)
    for cle, dossier in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache")):
        env[cle] = os.path.join(maison, dossier)
        os.makedirs(env[cle])
    p = subprocess.Popen([programme], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    sortie, debut = b"", time.monotonic()
    try:
        while not LIGNE_PAGE.search(sortie) and time.monotonic() - debut < DELAI_S:
            pret, _, _ = select.select([p.stdout], [], [], 0.5)
            if pret:
                morceau = os.read(p.stdout.fileno(), 65536)
                if not morceau:
                    break
                sortie += morceau
        if not LIGNE_PAGE.search(sortie):
            raise RuntimeError("la page ne s'est pas chargée en %d s :\n%s" % (DELAI_S, sortie.decode(errors="replace")[-3000:]))
        # Idle: only the program's output is drained, so that a full pipe never blocks it.
        fin = time.monotonic() + repos_s
        while (reste := fin - time.monotonic()) > 0:
            pret, _, _ = select.select([p.stdout], [], [], reste)
            if pret and not os.read(p.stdout.fileno(), 65536):
                break
        if p.poll() is not None:
            raise RuntimeError("le programme s'est arrêté pendant le repos (code %s)" % p.returncode)
        autorise = [r for r in serveur.appel("GET", "/__banc/requetes?chemin=/api/v1/")
                    if r["entetes"].get("authorization") == "Bearer " + jeton]
        if not autorise:
            raise RuntimeError("le programme n'a fait aucun appel avec la session : pas connecté")
        mesures, detail, pages = {}, {}, {}
        processus = descendants(p.pid)
        for pid in processus:
            if (c := cadres(pid)) is not None:
                pages[pid] = c
        seul = pss_seul(pages) if len(pages) == len(processus) else {}
        for pid, nom in processus.items():
            m = mesure_processus(pid)
            if m is None:
                continue
            m += (seul.get(pid, 0),)
            anciens = mesures.get(nom, (0, 0, 0, 0))
            mesures[nom] = tuple(a + b for a, b in zip(anciens, m))
            if avec_cartes:
                detail[f"{nom} ({pid})"] = cartes(pid)
    finally:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        shutil.rmtree(maison, ignore_errors=True)
    return mesures, detail


def texte_seul(ko):
    return f"{ko / 1024:6.1f} Mo" if ko else "illisible sans root"


def main():
    a = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    a.add_argument("--repos", type=float, default=30, help="idle seconds before measuring (30)")
    a.add_argument("--lancements", type=int, default=1, help="launches per program (1)")
    a.add_argument("--cartes", action="store_true")
    a.add_argument("programmes", nargs="+")
    args = a.parse_args()
    serveur = Serveur()
    try:
        resultats = {prog: [] for prog in args.programmes}
        for _ in range(args.lancements):
            for prog in args.programmes:
                mesures, detail = lancement(prog, serveur, args.repos, args.cartes)
                resultats[prog].append(mesures)
    finally:
        serveur.arreter()
    print(f"banc de la mémoire au repos : connecté, {args.repos:.0f} s de repos, {args.lancements} lancement(s), "
          f"charge de la machine {os.getloadavg()[0]:.1f} sur {os.cpu_count()} cœurs")
    for prog, liste in resultats.items():
        if len(args.programmes) > 1:
            print(f"{prog} :")
        noms = sorted({n for m in liste for n in m})
        for nom in noms:
            pss, prive, threads, seul = (statistics.median(m.get(nom, (0, 0, 0, 0))[i] for m in liste) for i in range(4))
            print(f"  {nom:<24} PSS {pss / 1024:6.1f} Mo (privée {prive / 1024:6.1f} Mo, seul {texte_seul(seul)}), "
                  f"{threads:.0f} fils")
        pss, prive, seul = (statistics.median(sum(v[i] for v in m.values()) for m in liste) for i in (0, 1, 3))
        print(f"  {'total':<24} PSS {pss / 1024:6.1f} Mo (privée {prive / 1024:6.1f} Mo, seul {texte_seul(seul)}) ; "
              "budget : ≤ 150 Mo au repos, connecté")
    if args.cartes:
        for proc, liste in detail.items():
            print(f"plus grandes projections de {proc} (PSS, Mo) :")
            for nom, ko in liste:
                print(f"  {ko / 1024:6.1f}  {nom}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Converts MediaPipe's selfie-segmentation TFLite model into the ONNX graph the program embeds.

Usage: convertir_detourage.py SOURCE.tflite DESTINATION.onnx

The result has the input `pixel_values` float [1,3,256,256] (RGB in [0,1]) and the output `alphas`
float [1,1,256,256] (person probability, the model ends in a sigmoid), operator set 14. The graph is
built directly in NCHW, so it holds no Transpose. Only the operators of this model are known: anything
else stops the conversion rather than producing a wrong graph.

Needs only Debian's python3-onnx, python3-numpy and python3-flatbuffers.
"""

import hashlib
import math
import sys

import flatbuffers
import numpy as np
import onnx
from flatbuffers import number_types as nt
from onnx import TensorProto, helper, numpy_helper

SHA256_SOURCE = "8d13b7fae74af625c641226813616a2117bd6bca19eb3b75574621fc08557f27"

# TFLite builtin operator codes used by this model.
ADD, AVERAGE_POOL_2D, CONV_2D, DEPTHWISE_CONV_2D, DEQUANTIZE = 0, 1, 3, 4, 6
LOGISTIC, MUL, RELU, RESIZE_BILINEAR, CUSTOM, HARD_SWISH = 14, 18, 19, 23, 32, 117
# TFLite enums.
SAME, VALID = 0, 1
ACT_NONE, ACT_RELU = 0, 1
F32, F16, I32 = 0, 1, 2
NUMPY_TYPES = {F32: np.float32, F16: np.float16, I32: np.int32}


class Table:
    """A flatbuffer table read by field slot (the TFLite schema's field order)."""

    def __init__(self, buf, pos):
        self.t = flatbuffers.table.Table(buf, pos)

    def _off(self, slot):
        return self.t.Offset(4 + 2 * slot)

    def scalar(self, slot, flags, default=0):
        o = self._off(slot)
        return self.t.Get(flags, o + self.t.Pos) if o else default

    def table(self, slot):
        o = self._off(slot)
        return Table(self.t.Bytes, self.t.Indirect(o + self.t.Pos)) if o else None

    def tables(self, slot):
        o = self._off(slot)
        if not o:
            return []
        debut, n = self.t.Vector(o), self.t.VectorLen(o)
        return [Table(self.t.Bytes, self.t.Indirect(debut + 4 * i)) for i in range(n)]

    def ints(self, slot):
        o = self._off(slot)
        return [] if not o else [int(v) for v in self.t.GetVectorAsNumpy(nt.Int32Flags, o)]

    def octets(self, slot):
        o = self._off(slot)
        return b"" if not o else self.t.GetVectorAsNumpy(nt.Uint8Flags, o).tobytes()

    def texte(self, slot):
        o = self._off(slot)
        return "" if not o else self.t.String(o + self.t.Pos).decode()


def echec(message):
    sys.exit("convertir_detourage: " + message)


def pads_same(taille, noyau, pas):
    total = max((math.ceil(taille / pas) - 1) * pas + noyau - taille, 0)
    return total // 2, total - total // 2


class Convertisseur:
    def __init__(self, octets):
        if octets[4:8] != b"TFL3":
            echec("not a TFLite model")
        buf = bytearray(octets)
        modele = Table(buf, flatbuffers.encode.Get(flatbuffers.packer.uoffset, buf, 0))
        self.codes = []
        for code in modele.tables(1):
            builtin = max(code.scalar(0, nt.Int8Flags), code.scalar(3, nt.Int32Flags))
            self.codes.append((builtin, code.texte(1)))
        self.tampons = [b.octets(0) for b in modele.tables(4)]
        sous_graphes = modele.tables(2)
        if len(sous_graphes) != 1:
            echec("expected one subgraph")
        g = sous_graphes[0]
        self.tenseurs = [
            {"forme": t.ints(0), "type": t.scalar(1, nt.Int8Flags), "tampon": t.scalar(2, nt.Uint32Flags),
             "nom": t.texte(3)}
            for t in g.tables(0)
        ]
        self.entrees, self.sorties, self.operateurs = g.ints(1), g.ints(2), g.tables(3)
        self.constantes = {}  # tensor index -> numpy array (TFLite layout)
        self.noms = {}        # tensor index -> ONNX value name
        self.noeuds, self.initialiseurs = [], []

    def constante(self, i):
        if i in self.constantes:
            return self.constantes[i]
        t = self.tenseurs[i]
        donnees = self.tampons[t["tampon"]] if t["tampon"] < len(self.tampons) else b""
        if not donnees:
            return None
        if t["type"] not in NUMPY_TYPES:
            echec(f"tensor {t['nom']} has unsupported type {t['type']}")
        valeur = np.frombuffer(donnees, dtype=NUMPY_TYPES[t["type"]]).reshape(t["forme"])
        self.constantes[i] = valeur
        return valeur

    def poids(self, i):
        valeur = self.constante(i)
        if valeur is None:
            echec(f"tensor {self.tenseurs[i]['nom']} should be constant")
        return valeur.astype(np.float32)

    def initialiseur(self, nom, valeur):
        self.initialiseurs.append(numpy_helper.from_array(valeur, nom))
        return nom

    def noeud(self, type_op, entrees, sortie, **attributs):
        self.noeuds.append(helper.make_node(type_op, entrees, [sortie], name=f"{type_op}_{len(self.noeuds)}",
                                            **attributs))
        return sortie

    def valeur(self, i):
        if i in self.noms:
            return self.noms[i]
        echec(f"tensor {self.tenseurs[i]['nom']} used before it is produced")

    def sortie(self, i, nom_produit, activation):
        if activation == ACT_RELU:
            nom_produit = self.noeud("Relu", [nom_produit], f"t{i}")
        elif activation != ACT_NONE:
            echec(f"unsupported fused activation {activation}")
        self.noms[i] = nom_produit

    def convolution(self, op, entrees, sortie, en_profondeur):
        opts = op.table(4)
        pad, pas_w, pas_h = opts.scalar(0, nt.Int8Flags), opts.scalar(1, nt.Int32Flags), opts.scalar(2, nt.Int32Flags)
        if en_profondeur:
            multiplicateur = opts.scalar(3, nt.Int32Flags)
            activation = opts.scalar(4, nt.Int8Flags)
            dilatations = (opts.scalar(5, nt.Int32Flags, 1), opts.scalar(6, nt.Int32Flags, 1))
            if multiplicateur != 1:
                echec("depth multiplier other than 1")
        else:
            activation = opts.scalar(3, nt.Int8Flags)
            dilatations = (opts.scalar(4, nt.Int32Flags, 1), opts.scalar(5, nt.Int32Flags, 1))
        if dilatations != (1, 1):
            echec("dilated convolution")
        w = self.poids(entrees[1])
        b = self.poids(entrees[2]) if len(entrees) > 2 and entrees[2] >= 0 else None
        if en_profondeur:  # 1HWC -> C1HW, one group per channel
            w_onnx = w.transpose(3, 0, 1, 2)
            groupes = w.shape[3]
        else:  # OHWI -> OIHW
            w_onnx = w.transpose(0, 3, 1, 2)
            groupes = 1
        kh, kw = w_onnx.shape[2], w_onnx.shape[3]
        _, h, l, _ = self.tenseurs[entrees[0]]["forme"]
        if pad == SAME:
            (haut, bas), (gauche, droite) = pads_same(h, kh, pas_h), pads_same(l, kw, pas_w)
        elif pad == VALID:
            haut = bas = gauche = droite = 0
        else:
            echec(f"unknown padding {pad}")
        noms = [self.valeur(entrees[0]), self.initialiseur(f"w{sortie}", np.ascontiguousarray(w_onnx))]
        if b is not None:
            noms.append(self.initialiseur(f"b{sortie}", b))
        produit = self.noeud("Conv", noms, f"c{sortie}" if activation else f"t{sortie}",
                             kernel_shape=[kh, kw], strides=[pas_h, pas_w], pads=[haut, gauche, bas, droite],
                             group=groupes, dilations=[1, 1])
        self.sortie(sortie, produit, activation)

    def operande(self, i):
        """A binary operand: a produced value, or a constant moved to NCHW broadcasting."""
        if i in self.noms:
            return self.noms[i]
        c = self.constante(i)
        if c is None:
            echec(f"operand {self.tenseurs[i]['nom']} is neither produced nor constant")
        c = c.astype(np.float32)
        if c.ndim == 4:
            c = c.transpose(0, 3, 1, 2)
        elif c.ndim == 1 and c.size > 1:
            c = c.reshape(1, -1, 1, 1)
        elif c.size != 1:
            echec(f"constant operand of shape {c.shape}")
        return self.initialiseur(f"k{i}", np.ascontiguousarray(c))

    def convertir(self):
        if len(self.entrees) != 1 or len(self.sorties) != 1:
            echec("expected one input and one output")
        entree = self.tenseurs[self.entrees[0]]
        if entree["forme"] != [1, 256, 256, 3] or entree["type"] != F32:
            echec(f"unexpected input {entree}")
        self.noms[self.entrees[0]] = "pixel_values"
        for op in self.operateurs:
            builtin, custom = self.codes[op.scalar(0, nt.Uint32Flags)]
            entrees, sorties = op.ints(1), op.ints(2)
            s = sorties[0]
            if builtin == DEQUANTIZE:
                source = self.constante(entrees[0])
                if source is None:
                    echec("dequantize of a non-constant tensor")
                self.constantes[s] = source.astype(np.float32)
            elif builtin == CONV_2D:
                self.convolution(op, entrees, s, en_profondeur=False)
            elif builtin == DEPTHWISE_CONV_2D:
                self.convolution(op, entrees, s, en_profondeur=True)
            elif builtin in (ADD, MUL):
                opts = op.table(4)
                activation = opts.scalar(0, nt.Int8Flags) if opts else ACT_NONE
                produit = self.noeud("Add" if builtin == ADD else "Mul",
                                     [self.operande(entrees[0]), self.operande(entrees[1])],
                                     f"c{s}" if activation else f"t{s}")
                self.sortie(s, produit, activation)
            elif builtin in (RELU, LOGISTIC, HARD_SWISH):
                type_op = {RELU: "Relu", LOGISTIC: "Sigmoid", HARD_SWISH: "HardSwish"}[builtin]
                self.sortie(s, self.noeud(type_op, [self.valeur(entrees[0])], f"t{s}"), ACT_NONE)
            elif builtin == AVERAGE_POOL_2D:
                opts = op.table(4)
                _, h, l, _ = self.tenseurs[entrees[0]]["forme"]
                fenetre = (opts.scalar(4, nt.Int32Flags), opts.scalar(3, nt.Int32Flags))
                if fenetre != (h, l) or opts.scalar(0, nt.Int8Flags) != VALID or opts.scalar(5, nt.Int8Flags):
                    echec("only global average pooling is supported")
                self.sortie(s, self.noeud("ReduceMean", [self.valeur(entrees[0])], f"t{s}", axes=[2, 3],
                                          keepdims=1), ACT_NONE)
            elif builtin == RESIZE_BILINEAR:
                opts = op.table(4)
                coins = opts.scalar(2, nt.BoolFlags) if opts else False
                demi_pixel = opts.scalar(3, nt.BoolFlags) if opts else False
                if coins or not demi_pixel:
                    echec("only half-pixel bilinear resizing is supported")
                _, h, l, _ = self.tenseurs[entrees[0]]["forme"]
                _, h2, l2, _ = self.tenseurs[s]["forme"]
                echelles = np.array([1, 1, h2 / h, l2 / l], dtype=np.float32)
                produit = self.noeud("Resize", [self.valeur(entrees[0]), "", self.initialiseur(f"e{s}", echelles)],
                                     f"t{s}", mode="linear", coordinate_transformation_mode="half_pixel")
                self.sortie(s, produit, ACT_NONE)
            elif builtin == CUSTOM and custom == "Convolution2DTransposeBias":
                params = np.frombuffer(op.octets(5), dtype="<i4")
                if len(params) < 3:
                    echec("transposed convolution options are missing")
                pas_w, pas_h = int(params[1]), int(params[2])
                w = self.poids(entrees[1])  # OHWI
                if (w.shape[1], w.shape[2]) != (pas_h, pas_w):
                    echec("only non-overlapping transposed convolutions are supported")
                noms = [self.valeur(entrees[0]),
                        self.initialiseur(f"w{s}", np.ascontiguousarray(w.transpose(3, 0, 1, 2))),
                        self.initialiseur(f"b{s}", self.poids(entrees[2]))]
                produit = self.noeud("ConvTranspose", noms, f"t{s}", kernel_shape=[pas_h, pas_w],
                                     strides=[pas_h, pas_w], pads=[0, 0, 0, 0])
                self.sortie(s, produit, ACT_NONE)
            else:
                echec(f"unsupported operator {builtin} {custom!r}")

        sortie = self.sorties[0]
        if self.tenseurs[sortie]["forme"] != [1, 256, 256, 1]:
            echec("unexpected output shape")
        # The last node gets the interface's output name.
        derniere = self.valeur(sortie)
        for n in self.noeuds:
            n.output[:] = ["alphas" if o == derniere else o for o in n.output]
        graphe = helper.make_graph(
            self.noeuds, "main_graph",
            [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, 256, 256])],
            [helper.make_tensor_value_info("alphas", TensorProto.FLOAT, [1, 1, 256, 256])],
            self.initialiseurs)
        modele = helper.make_model(graphe, producer_name="orvel-soriel",
                                   opset_imports=[helper.make_opsetid("", 14)])
        modele.ir_version = 8
        onnx.checker.check_model(modele, full_check=True)
        return modele


def main():
    if len(sys.argv) != 3:
        echec("usage: convertir_detourage.py SOURCE.tflite DESTINATION.onnx")
    source, destination = sys.argv[1:]
    try:
        with open(source, "rb") as f:
            octets = f.read()
    except OSError as e:
        echec(f"{e}; run outils/installer-dependances.sh to fetch the model package")
    empreinte = hashlib.sha256(octets).hexdigest()
    if empreinte != SHA256_SOURCE:
        echec(f"{source} has SHA-256 {empreinte}, expected {SHA256_SOURCE}")
    modele = Convertisseur(octets).convertir()
    with open(destination + ".tmp", "wb") as f:
        f.write(modele.SerializeToString())
    import os
    os.replace(destination + ".tmp", destination)


if __name__ == "__main__":
    main()

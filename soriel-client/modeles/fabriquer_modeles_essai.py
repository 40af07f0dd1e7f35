#!/usr/bin/python3
"""Writes small ONNX models with the segmentation interface, for the tests of the loader and worker.

- constant.onnx: input [1,3,256,256]; the output is 1 everywhere whatever the picture.
- nhwc.onnx: accepts only an input of shape [1,256,256,3] (RGB last); a [1,3,256,256] input fails.
- inconnu.onnx: the interface, through an operation the engine does not run (Softmax).
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def enregistrer(graphe, chemin):
    modele = helper.make_model(graphe, producer_name="orvel-soriel-essai",
                               opset_imports=[helper.make_opsetid("", 14)])
    modele.ir_version = 8
    onnx.checker.check_model(modele)
    onnx.save(modele, chemin)


def main():
    dossier = sys.argv[1]
    sortie = helper.make_tensor_value_info("alphas", TensorProto.FLOAT, [1, 1, 256, 256])

    entree = helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, 256, 256])
    # Zero weights and a bias of 1, then a multiplication by 1: the picture cannot reach the output.
    enregistrer(helper.make_graph(
        [helper.make_node("Conv", ["pixel_values", "w", "b"], ["c"], kernel_shape=[1, 1]),
         helper.make_node("Mul", ["c", "un"], ["alphas"])],
        "constant", [entree], [sortie],
        [numpy_helper.from_array(np.zeros((1, 3, 1, 1), np.float32), "w"),
         numpy_helper.from_array(np.array([1.0], np.float32), "b"),
         numpy_helper.from_array(np.array([1.0], np.float32), "un")]), os.path.join(dossier, "constant.onnx"))

    enregistrer(helper.make_graph(
        [helper.make_node("Conv", ["pixel_values", "w"], ["c"], kernel_shape=[1, 1]),
         helper.make_node("Softmax", ["c"], ["alphas"], axis=1)],
        "inconnu", [entree], [sortie],
        [numpy_helper.from_array(np.full((1, 3, 1, 1), 1.0 / 3, np.float32), "w")]),
        os.path.join(dossier, "inconnu.onnx"))

    enregistrer(helper.make_graph(
        [helper.make_node("Transpose", ["pixel_values"], ["t"], perm=[0, 3, 1, 2]),
         helper.make_node("Conv", ["t", "w"], ["c"], kernel_shape=[1, 1]),
         helper.make_node("Sigmoid", ["c"], ["alphas"])],
        "nhwc",
        [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 256, 256, 3])], [sortie],
        [numpy_helper.from_array(np.full((1, 3, 1, 1), 1.0 / 3, np.float32), "w")]),
        os.path.join(dossier, "nhwc.onnx"))


if __name__ == "__main__":
    main()

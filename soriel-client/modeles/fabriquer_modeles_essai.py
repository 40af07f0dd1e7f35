#!/usr/bin/python3
"""Writes small ONNX models with the segmentation interface, for the tests of the loader and worker.

- constant.onnx: input [1,3,256,256]; the output is 1 everywhere whatever the picture.
- nhwc.onnx: accepts only an input of shape [1,256,256,3] (RGB last); a [1,3,256,256] input fails.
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

    enregistrer(helper.make_graph(
        [helper.make_node("ReduceMean", ["pixel_values"], ["m"], axes=[1], keepdims=1),
         helper.make_node("Mul", ["m", "zero"], ["z"]),
         helper.make_node("Add", ["z", "un"], ["alphas"])],
        "constant",
        [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, 256, 256])], [sortie],
        [numpy_helper.from_array(np.array([0.0], np.float32), "zero"),
         numpy_helper.from_array(np.array([1.0], np.float32), "un")]), os.path.join(dossier, "constant.onnx"))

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

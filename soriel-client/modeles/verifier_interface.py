#!/usr/bin/python3
"""Checks that an ONNX file has the segmentation interface the program expects."""
import sys

import onnx
from onnx import TensorProto


def forme(valeur):
    return [d.dim_value for d in valeur.type.tensor_type.shape.dim]


def main():
    modele = onnx.load(sys.argv[1])
    onnx.checker.check_model(modele)
    g = modele.graph
    opsets = {o.domain: o.version for o in modele.opset_import}
    assert opsets.get("", None) == 14, opsets
    assert [i.name for i in g.input if i.name not in {t.name for t in g.initializer}] == ["pixel_values"], g.input
    assert forme(g.input[0]) == [1, 3, 256, 256], forme(g.input[0])
    assert g.input[0].type.tensor_type.elem_type == TensorProto.FLOAT
    assert [o.name for o in g.output] == ["alphas"], g.output
    assert forme(g.output[0]) == [1, 1, 256, 256], forme(g.output[0])
    assert g.output[0].type.tensor_type.elem_type == TensorProto.FLOAT
    print(f"{sys.argv[1]}: pixel_values [1,3,256,256] -> alphas [1,1,256,256], opset 14, {len(g.node)} nodes")


if __name__ == "__main__":
    main()

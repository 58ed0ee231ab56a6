"""Writes the wrapper's test model: doubled = x * 2 (float32) and as_float = float(ids) (int64
in), both of any [rows, cols] shape, plus a copy cut short so that loading it fails.

Run by the build with Debian's python3-onnx: make_test_model.py <output folder>
"""
import os
import sys

import onnx
from onnx import TensorProto, helper


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    graph = helper.make_graph(
        [
            helper.make_node("Mul", ["x", "two"], ["doubled"]),
            helper.make_node("Cast", ["ids"], ["as_float"], to=TensorProto.FLOAT),
        ],
        "wrap_onnx_test",
        [
            helper.make_tensor_value_info("x", TensorProto.FLOAT, ["rows", "cols"]),
            helper.make_tensor_value_info("ids", TensorProto.INT64, ["rows", "cols"]),
        ],
        [
            helper.make_tensor_value_info("doubled", TensorProto.FLOAT, ["rows", "cols"]),
            helper.make_tensor_value_info("as_float", TensorProto.FLOAT, ["rows", "cols"]),
        ],
        [helper.make_tensor("two", TensorProto.FLOAT, [], [2.0])],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    data = model.SerializeToString()
    with open(os.path.join(out_dir, "double.onnx"), "wb") as f:
        f.write(data)
    with open(os.path.join(out_dir, "truncated.onnx"), "wb") as f:
        f.write(data[: len(data) // 2])


if __name__ == "__main__":
    main(sys.argv[1])

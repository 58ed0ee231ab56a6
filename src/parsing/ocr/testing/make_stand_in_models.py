"""Writes stand-in OCR models for the engine's tests, small enough to build every time:

  det_model.onnx      image [1, 3, H, W] -> probability map [1, 1, H, W]: dark pixels are
                      text, widened 12 pixels to each side so that the bars of one line
                      join into one region while lines 20 pixels apart stay apart
  rec_model.onnx      line [1, 3, 48, W] -> [1, W / 8, 2] probabilities of (blank, "|"):
                      every step of 8 columns whose darkest pixel is dark reads "|", so a
                      line of n separate bars reads n bars
  rec_five_bars.onnx  the same, but a line of five bars or more fails in the runtime, with a
                      requested shape of [1, W / 8, 2 + bars] in its message, so that a test
                      can tell which line's error came back
  dict.txt            the one entry "|"

Run by the build with Debian's python3-onnx: make_stand_in_models.py <output folder>
"""
import os
import sys

import onnx
from onnx import TensorProto, helper


def const(name, values, dtype=TensorProto.FLOAT, dims=None):
    return helper.make_node(
        "Constant", [], [name],
        value=helper.make_tensor(name + "_value", dtype, [len(values)] if dims is None else dims,
                                 values))


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    with open(path, "wb") as f:
        f.write(model.SerializeToString())


def detection():
    nodes = [
        helper.make_node("ReduceMean", ["x"], ["grey"], axes=[1], keepdims=1),
        const("minus_four", [-4.0], dims=[]),
        helper.make_node("Mul", ["grey", "minus_four"], ["dark"]),
        helper.make_node("Sigmoid", ["dark"], ["ink"]),
        helper.make_node("MaxPool", ["ink"], ["maps"], kernel_shape=[1, 25],
                         pads=[0, 12, 0, 12], strides=[1, 1]),
    ]
    return helper.make_graph(
        nodes, "ocr_stand_in_det",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, "h", "w"])],
        [helper.make_tensor_value_info("maps", TensorProto.FLOAT, [1, 1, "h", "w"])])


def recognition(fail_from_bars):
    nodes = [
        helper.make_node("ReduceMean", ["x"], ["grey"], axes=[1], keepdims=1),
        helper.make_node("ReduceMin", ["grey"], ["column"], axes=[2], keepdims=1),
        helper.make_node("Neg", ["column"], ["light"]),
        helper.make_node("MaxPool", ["light"], ["step_light"], kernel_shape=[1, 8],
                         strides=[1, 8]),
        helper.make_node("Neg", ["step_light"], ["step"]),
        const("threshold", [0.3], dims=[]),
        const("gain", [-20.0], dims=[]),
        helper.make_node("Add", ["step", "threshold"], ["shifted"]),
        helper.make_node("Mul", ["shifted", "gain"], ["bar"]),
        const("steps_shape", [1, -1, 1], TensorProto.INT64),
        helper.make_node("Reshape", ["bar", "steps_shape"], ["bar_steps"]),
        helper.make_node("Neg", ["bar_steps"], ["blank_steps"]),
        helper.make_node("Concat", ["blank_steps", "bar_steps"], ["logits"], axis=2),
        helper.make_node("Softmax", ["logits"], ["probs" if fail_from_bars else "out"], axis=2),
    ]
    if fail_from_bars:
        nodes += [
            const("zero", [0.0], dims=[]),
            helper.make_node("Greater", ["bar_steps", "zero"], ["is_bar"]),
            helper.make_node("Cast", ["is_bar"], ["bar_mask"], to=TensorProto.FLOAT),
            const("starts_next", [1], TensorProto.INT64),
            const("ends_next", [1 << 30], TensorProto.INT64),
            const("starts_prev", [0], TensorProto.INT64),
            const("ends_prev", [-1], TensorProto.INT64),
            const("axis_steps", [1], TensorProto.INT64),
            helper.make_node("Slice", ["bar_mask", "starts_next", "ends_next", "axis_steps"],
                             ["next"]),
            helper.make_node("Slice", ["bar_mask", "starts_prev", "ends_prev", "axis_steps"],
                             ["prev"]),
            helper.make_node("Sub", ["next", "prev"], ["change"]),
            helper.make_node("Relu", ["change"], ["rise"]),
            helper.make_node("ReduceSum", ["rise"], ["bars"], keepdims=0),
            const("limit", [fail_from_bars - 0.5], dims=[]),
            helper.make_node("Greater", ["bars", "limit"], ["too_many"]),
            helper.make_node("Cast", ["too_many"], ["fails"], to=TensorProto.FLOAT),
            helper.make_node("Mul", ["fails", "bars"], ["extra_float"]),
            helper.make_node("Cast", ["extra_float"], ["extra"], to=TensorProto.INT64),
            const("zeros", [0, 0], TensorProto.INT64),
            const("one_dim", [1], TensorProto.INT64),
            helper.make_node("Reshape", ["extra", "one_dim"], ["extra_1d"]),
            helper.make_node("Concat", ["zeros", "extra_1d"], ["grow"], axis=0),
            helper.make_node("Shape", ["probs"], ["shape"]),
            helper.make_node("Add", ["shape", "grow"], ["wanted"]),
            helper.make_node("Reshape", ["probs", "wanted"], ["out"]),
        ]
    return helper.make_graph(
        nodes, "ocr_stand_in_rec",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 48, "w"])],
        [helper.make_tensor_value_info("out", TensorProto.FLOAT, [1, "t", "c"])])


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    save(detection(), os.path.join(out_dir, "det_model.onnx"))
    save(recognition(0), os.path.join(out_dir, "rec_model.onnx"))
    save(recognition(5), os.path.join(out_dir, "rec_five_bars.onnx"))
    with open(os.path.join(out_dir, "dict.txt"), "w", encoding="utf-8") as f:
        f.write("|\n")


if __name__ == "__main__":
    main(sys.argv[1])

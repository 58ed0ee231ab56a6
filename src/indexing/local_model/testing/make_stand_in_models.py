"""Writes stand-in model folders for the local embedding model's tests and benchmark, each
with the five files of a real model folder:

  embedding/            input_ids + attention_mask -> last_hidden_state [batch, seq, 384]
  embedding_types/      the same model taking token_type_ids as well
  embedding_wide/       768 values per token
  embedding_truncated/  the model file cut in half, so that loading it fails
  embedding_nan/        the plain model with one weight NaN, as a damaged model file has it:
                        every vector it gives holds NaN
  embedding_encoder_4/, embedding_encoder_12/
                        (with --encoder, for the benchmark only) transformer encoders of 4 and
                        12 layers of the width of a small sentence-embedding model, so that
                        the model costs what a real one does

The model is a random embedding table looked up by token id, a random 384x384 matrix and a
tanh, with the token vectors multiplied by the attention mask, so different tokens give
different vectors. The tokenizer is a small Unigram tokenizer.json over common English words
and single characters, laid out like the real model's (<s> <pad> </s> <unk>, Metaspace,
"<s> $A </s>").

The encoders have the shape of small real encoders (width 384, 12 attention heads,
feed-forward width 1536, learned positions, layer norms after attention and feed-forward, GELU)
with random weights: its vectors mean nothing, its cost is realistic.

Run by the build with Debian's python3-onnx: make_stand_in_models.py <output folder> [--encoder]
"""
import json
import os
import shutil
import string
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SPECIALS = ["<s>", "<pad>", "</s>", "<unk>"]
WORDS = """the of and to in is was for on that with as by at from it an be this which or are
were his has had not but have its they their one all been more also who new first after
other two can into time when there would some only her she he we you what about over
years such most up may made like these any many then them than out between where used
during so under well three later both because while through since world known each
before work however being city part year state found several own same however against
early four national around our area school life high while people long number another
water harbour crane lighthouse keeper tidal energy turbine seaweed farming report quarterly
river bridge station market garden history church music system family house house road
light north south east west small large old great public local little way days night day
passage query text model search index document folder knowledge base answer question
""".split()


def build_tokenizer():
    vocab = [[t, 0.0] for t in SPECIALS]
    vocab.append(["\u2581", -3.0])
    seen = set(t for t, _ in vocab)
    for rank, word in enumerate(dict.fromkeys(WORDS)):
        for piece in ("\u2581" + word, "\u2581" + word.capitalize()):
            if piece not in seen:
                seen.add(piece)
                vocab.append([piece, -4.0 - rank * 0.01])
    for ch in string.ascii_letters + string.digits + string.punctuation:
        for piece in (ch, "\u2581" + ch):
            if piece not in seen:
                seen.add(piece)
                vocab.append([piece, -8.0])
    special = lambda i, t: {"id": i, "content": t, "single_word": False, "lstrip": False,
                            "rstrip": False, "normalized": False, "special": True}
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [special(i, t) for i, t in enumerate(SPECIALS)],
        "normalizer": None,
        "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581",
                          "prepend_scheme": "always", "split": True},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}},
                       {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "</s>", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "<s>", "type_id": 0}},
                     {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "</s>", "type_id": 0}},
                     {"SpecialToken": {"id": "</s>", "type_id": 0}},
                     {"Sequence": {"id": "B", "type_id": 0}},
                     {"SpecialToken": {"id": "</s>", "type_id": 0}}],
            "special_tokens": {
                "<s>": {"id": "<s>", "ids": [0], "tokens": ["<s>"]},
                "</s>": {"id": "</s>", "ids": [2], "tokens": ["</s>"]},
            },
        },
        "decoder": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always",
                    "split": True},
        "model": {"type": "Unigram", "unk_id": 3, "vocab": vocab, "byte_fallback": False},
    }


def build_model(vocab_size, width, token_types, nan_weight=False):
    rng = np.random.default_rng(20261216)
    table = rng.standard_normal((vocab_size, width)).astype(np.float32)
    mix = (rng.standard_normal((width, width)) / np.sqrt(width)).astype(np.float32)
    if nan_weight:
        # One column of the product, hence one value of every token vector, turns NaN.
        mix[7, 5] = np.nan
    inits = [numpy_helper.from_array(table, "table"), numpy_helper.from_array(mix, "mix"),
             numpy_helper.from_array(np.array([2], dtype=np.int64), "last_axis")]
    nodes = [helper.make_node("Gather", ["table", "input_ids"], ["looked_up"])]
    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "seq"]),
              helper.make_tensor_value_info("attention_mask", TensorProto.INT64,
                                            ["batch", "seq"])]
    tokens = "looked_up"
    if token_types:
        types = rng.standard_normal((2, width)).astype(np.float32)
        inits.append(numpy_helper.from_array(types, "type_table"))
        inputs.append(helper.make_tensor_value_info("token_type_ids", TensorProto.INT64,
                                                    ["batch", "seq"]))
        nodes += [helper.make_node("Gather", ["type_table", "token_type_ids"], ["typed"]),
                  helper.make_node("Add", ["looked_up", "typed"], ["with_types"])]
        tokens = "with_types"
    nodes += [
        helper.make_node("MatMul", [tokens, "mix"], ["mixed"]),
        helper.make_node("Tanh", ["mixed"], ["activated"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "last_axis"], ["mask_3d"]),
        helper.make_node("Mul", ["activated", "mask_3d"], ["last_hidden_state"]),
    ]
    graph = helper.make_graph(
        nodes, "stand_in_embedding", inputs,
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                       ["batch", "seq", width])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model.SerializeToString()


def build_encoder(vocab_size, width=384, layers=6, heads=12, inner=1536, positions=514):
    rng = np.random.default_rng(20261217)
    head = width // heads
    inits, nodes = [], []

    def weight(name, *shape, scale=0.02):
        inits.append(numpy_helper.from_array(
            (rng.standard_normal(shape) * scale).astype(np.float32), name))
        return name

    def const(name, value, dtype=np.float32):
        inits.append(numpy_helper.from_array(np.array(value, dtype=dtype), name))
        return name

    def node(op, ins, out, **attrs):
        nodes.append(helper.make_node(op, ins, [out], **attrs))
        return out

    def dense(x, name, n_in, n_out):
        y = node("MatMul", [x, weight(name + ".w", n_in, n_out)], name + ".mm")
        return node("Add", [y, const(name + ".b", np.zeros(n_out))], name + ".out")

    def layer_norm(x, name):
        return node("LayerNormalization",
                    [x, const(name + ".g", np.ones(width)), const(name + ".b", np.zeros(width))],
                    name + ".out", axis=-1, epsilon=1e-12)

    # Embeddings: token + position, then a layer norm.
    const("zero", 0, np.int64)
    const("one", 1, np.int64)
    const("seq_axis", [1], np.int64)
    node("Shape", ["input_ids"], "ids_shape")
    node("Gather", ["ids_shape", "one"], "seq_len", axis=0)
    node("Range", ["zero", "seq_len", "one"], "position_ids")
    words = node("Gather", [weight("word_embeddings", vocab_size, width), "input_ids"], "words")
    where = node("Gather", [weight("position_embeddings", positions, width), "position_ids"],
                 "where")
    x = layer_norm(node("Add", [words, where], "embedded"), "embeddings_ln")

    # Padding is hidden from attention by a large negative bias on its keys.
    node("Cast", ["attention_mask"], "mask_f", to=TensorProto.FLOAT)
    node("Sub", [const("one_f", 1.0), "mask_f"], "mask_inv")
    node("Mul", ["mask_inv", const("neg", -10000.0)], "mask_neg")
    node("Unsqueeze", ["mask_neg", const("mask_axes", [1, 2], np.int64)], "mask_bias")
    split_heads = const("split_heads", [0, 0, heads, head], np.int64)
    join_heads = const("join_heads", [0, 0, width], np.int64)
    scale = const("scale", 1.0 / np.sqrt(head))
    for i in range(layers):
        p = "layer%d" % i
        q = node("Transpose", [node("Reshape", [dense(x, p + ".q", width, width), split_heads],
                                    p + ".q4")], p + ".qt", perm=[0, 2, 1, 3])
        k = node("Transpose", [node("Reshape", [dense(x, p + ".k", width, width), split_heads],
                                    p + ".k4")], p + ".kt", perm=[0, 2, 3, 1])
        v = node("Transpose", [node("Reshape", [dense(x, p + ".v", width, width), split_heads],
                                    p + ".v4")], p + ".vt", perm=[0, 2, 1, 3])
        scores = node("Add", [node("Mul", [node("MatMul", [q, k], p + ".qk"), scale],
                                   p + ".scaled"), "mask_bias"], p + ".scores")
        probs = node("Softmax", [scores], p + ".probs", axis=-1)
        context = node("Reshape", [node("Transpose", [node("MatMul", [probs, v], p + ".ctx4")],
                                        p + ".ctxt", perm=[0, 2, 1, 3]), join_heads], p + ".ctx")
        attended = dense(context, p + ".o", width, width)
        x = layer_norm(node("Add", [attended, x], p + ".res1"), p + ".ln1")
        h = dense(x, p + ".up", width, inner)
        # GELU as 0.5 x (1 + erf(x / sqrt 2)), the form exported encoders carry.
        erf = node("Erf", [node("Div", [h, const(p + ".sqrt2", np.sqrt(2.0))], p + ".hs")],
                   p + ".erf")
        gelu = node("Mul", [node("Mul", [h, node("Add", [erf, "one_f"], p + ".erf1")],
                                 p + ".hg"), const(p + ".half", 0.5)], p + ".gelu")
        down = dense(gelu, p + ".down", inner, width)
        x = layer_norm(node("Add", [down, x], p + ".res2"), p + ".ln2")
    nodes.append(helper.make_node("Identity", [x], ["last_hidden_state"]))

    graph = helper.make_graph(
        nodes, "stand_in_encoder",
        [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "seq"]),
         helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "seq"])],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                       ["batch", "seq", width])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model.SerializeToString()


def write_folder(path, tokenizer, model_bytes):
    os.makedirs(path, exist_ok=True)
    files = {
        "tokenizer.json": json.dumps(tokenizer, ensure_ascii=False),
        "config.json": json.dumps({"model_type": "xlm-roberta", "hidden_size": 384,
                                   "max_position_embeddings": 514, "pad_token_id": 1}),
        "special_tokens_map.json": json.dumps({
            "bos_token": "<s>", "eos_token": "</s>", "unk_token": "<unk>",
            "pad_token": {"content": "<pad>", "lstrip": False, "normalized": False,
                          "rstrip": False, "single_word": False}}),
        "tokenizer_config.json": json.dumps({"model_max_length": 512, "pad_token": "<pad>"}),
    }
    for name, text in files.items():
        with open(os.path.join(path, name), "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(path, "model_optimized.onnx"), "wb") as f:
        f.write(model_bytes)


def main(out_dir, encoder):
    tokenizer = build_tokenizer()
    vocab_size = len(tokenizer["model"]["vocab"])
    if encoder:
        for layers in (4, 12):
            write_folder(os.path.join(out_dir, "embedding_encoder_%d" % layers), tokenizer,
                         build_encoder(vocab_size, layers=layers))
        return
    plain = build_model(vocab_size, 384, False)
    write_folder(os.path.join(out_dir, "embedding"), tokenizer, plain)
    write_folder(os.path.join(out_dir, "embedding_types"), tokenizer,
                 build_model(vocab_size, 384, True))
    write_folder(os.path.join(out_dir, "embedding_wide"), tokenizer,
                 build_model(vocab_size, 768, False))
    write_folder(os.path.join(out_dir, "embedding_truncated"), tokenizer,
                 plain[: len(plain) // 2])
    write_folder(os.path.join(out_dir, "embedding_nan"), tokenizer,
                 build_model(vocab_size, 384, False, nan_weight=True))


if __name__ == "__main__":
    main(sys.argv[1], "--encoder" in sys.argv[2:])

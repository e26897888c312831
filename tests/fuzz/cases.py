"""Fuzz cases as files: any case (ints of any size, floats with nan and inf, bytes, texts, lists,
tuples, dicts) to JSON text and back, so a failing input is kept exactly and stays readable.
Values JSON cannot hold are tagged: {"$bytes": "00ff"}, {"$int": "..."}, {"$float": "nan"}, ..."""
import hashlib
import json
import math


def encode(value):
    if value is None or isinstance(value, (bool, str)):
        return value
    if isinstance(value, int):
        return value if abs(value) < 2**53 else {"$int": str(value)}
    if isinstance(value, float):
        return {"$float": repr(value)} if not math.isfinite(value) else value
    if isinstance(value, (bytes, bytearray)):
        return {"$bytes": bytes(value).hex()}
    if isinstance(value, tuple):
        return {"$tuple": [encode(v) for v in value]}
    if isinstance(value, list):
        return [encode(v) for v in value]
    if isinstance(value, dict):
        if all(isinstance(k, str) and not k.startswith("$") for k in value):
            return {k: encode(v) for k, v in value.items()}
        return {"$dict": [[encode(k), encode(v)] for k, v in value.items()]}
    raise TypeError(f"a fuzz case cannot hold {type(value).__name__}")


def decode(value):
    if isinstance(value, list):
        return [decode(v) for v in value]
    if not isinstance(value, dict):
        return value
    if len(value) != 1 or not next(iter(value)).startswith("$"):
        return {k: decode(v) for k, v in value.items()}
    (kind, inner), = value.items()
    if kind == "$int":
        return int(inner)
    if kind == "$float":
        return float(inner)
    if kind == "$bytes":
        return bytes.fromhex(inner)
    if kind == "$tuple":
        return tuple(decode(v) for v in inner)
    if kind == "$dict":
        return {decode(k): decode(v) for k, v in inner}
    raise ValueError(f"unknown kind {kind!r} in a fuzz case")


def dumps(target, case, **extra):
    return json.dumps({"target": target, "case": encode(case), **extra}, ensure_ascii=False, indent=1)


def loads(text):
    """(target, case) of a case file's text."""
    document = json.loads(text)
    return document["target"], decode(document["case"])


def digest(target, case):
    return hashlib.sha1(dumps(target, case).encode()).hexdigest()[:16]

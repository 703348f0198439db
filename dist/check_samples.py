#!/usr/bin/env python3
"""Runs the sample scripts and the help's %sample blocks, and checks the output
each states between its "expected output" and "end" comment lines.

  check_samples.py TAVRELSUM [ARG...] -- TAVRELCALL [ARG...] -- FILE...

The statements are carried out here, the small part of HSP3 the samples use,
on a model of the runtime's variables; every digest comes from TAVRELSUM, that
is from the module's script function through our own host, over exactly the
first n bytes of the variable's storage that the script names, from the
files the script wrote for the file form, and over the key and message it
names for the HMAC form. Every other function of the module (hexbin, base64,
hashequal and the rest) comes from TAVRELCALL, which calls it through our
host on the texts, bytes and destination the script names, and answers with
the result, stat and the destination's new buffer; an error it raises stops
the sample, as it would stop the script. A statement outside that part
fails the check, so a sample cannot outgrow what is checked.
Each script runs twice, as the GUI runtime (hsp3) and as the console runtime
(hsp3cl) run it: the console one sets 16 in hspstat and has no window
commands, which stop it with error 21, so a sample keeps its window set-up
behind `if (hspstat & 16) = 0 { ... }`. Both runs must print the stated
output. Files are read as the HSP3 tools read them: Shift_JIS (CP932).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

ENCODING = "cp932"
# The algorithms, by the names the module's one list of them gives.
ALGORITHMS_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "digest",
                                 "algorithms.cpp")
with open(ALGORITHMS_SOURCE, encoding="utf-8") as _source:
    DIGESTS = tuple(re.findall(r'\{DIGEST_\w+, "(\w+)"', _source.read()))
assert DIGESTS, "no algorithms found in " + ALGORITHMS_SOURCE
# The functions without an algorithm, by the names the one function list gives
# them, and whether each is also a statement.
COMMANDS_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "host",
                               "commands.h")
with open(COMMANDS_SOURCE, encoding="utf-8") as _source:
    TEXT_FUNCTIONS = {name: statement == "true" for name, statement in
                      re.findall(r'text_fn\("(\w+)", FORM_\w+, (true|false)\)', _source.read())}
assert TEXT_FUNCTIONS, "no text functions found in " + COMMANDS_SOURCE
# Those of them taking (variable, n), and (text, text); the rest write into a variable.
ENCODERS = ("base64", "base64url")
COMPARERS = ("hashequal",)
# The file form, md5file(path), and the HMAC form, hmacmd5(key, keylen, msg, msglen).
FILE_DIGESTS = {name + "file": name for name in DIGESTS}
HMACS = {"hmac" + name: name for name in DIGESTS}
COMPARISONS = ("=", "==", "!", "!=", "<", ">", "<=", ">=")
LOGIC = ("&", "|", "^")
# Each arithmetic operator by its rank.
ARITHMETIC = {"+": 1, "-": 1, "*": 2, "/": 2, "\\": 2, "<<": 3, ">>": 3}
# The runtimes by the bit the console one sets in hspstat.
RUNTIMES = (("GUI", 0), ("console", 16))
# What only the GUI runtime has, of the commands the samples use.
WINDOW_COMMANDS = ("screen", "font", "dialog")
EXPECTED_START = "期待される出力 / expected output"
EXPECTED_END = "ここまで / end"
TOKEN = re.compile(
    r'\s*(?:(?P<str>"(?:[^"\\]|\\.)*")|(?P<num>\d+)|(?P<name>[A-Za-z_][A-Za-z0-9_]*)'
    r"|(?P<op>==|!=|<=|>=|<<|>>|[=!<>+\-*/\\&|^(),:{}]))"
)


class SampleError(Exception):
    pass


def strip_comment(line):
    """The line without its ';' or '//' comment (not inside a string)."""
    in_string = False
    i = 0
    while i < len(line):
        c = line[i]
        if c == '"' and (i == 0 or line[i - 1] != "\\"):
            in_string = not in_string
        elif not in_string and (c == ";" or line.startswith("//", i)):
            return line[:i]
        i += 1
    return line


def split_script(text):
    """(code lines, expected output lines) of one script."""
    code, expected, state = [], None, "code"
    for line in text.splitlines():
        body = line.strip().lstrip(";").strip()
        if state == "code" and body.startswith("----") and EXPECTED_START in body:
            state, expected = "expected", []
        elif state == "expected" and body.startswith("----") and EXPECTED_END in body:
            state = "done"
        elif state == "expected":
            expected.append(line.strip()[1:][1:] if line.strip().startswith("; ") else body)
        elif state == "code":
            code.append(line)
    if expected is None or state != "done":
        raise SampleError("no expected output block")
    return code, expected


def tokenize(lines):
    tokens = []
    for number, line in enumerate(lines, 1):
        line = strip_comment(line)
        if line.lstrip().startswith("#include"):
            continue
        pos = 0
        while line[pos:].strip():
            m = TOKEN.match(line, pos)
            if not m:
                raise SampleError(f"line {number}: cannot read {line[pos:].strip()!r}")
            kind = m.lastgroup
            tokens.append((kind, m.group(kind), number))
            pos = m.end()
        tokens.append(("nl", "\n", number))
    return tokens


class Parser:
    """Statements into nested tuples; expressions as ('str'|'num'|'var'|'call'|'bin', ...)."""

    def __init__(self, tokens):
        self.tokens, self.at = tokens, 0

    def peek(self):
        return self.tokens[self.at] if self.at < len(self.tokens) else ("eof", "", 0)

    def take(self, value=None):
        tok = self.peek()
        if value is not None and tok[1] != value:
            raise SampleError(f"line {tok[2]}: expected {value!r}, found {tok[1]!r}")
        self.at += 1
        return tok

    def block(self, closing):
        statements = []
        while True:
            kind, value, _ = self.peek()
            if kind == "eof" or (closing and value == "}"):
                return statements
            if value in ("\n", ":"):
                self.take()
                continue
            statements.append(self.statement())

    def statement(self):
        kind, value, line = self.take()
        if kind != "name":
            raise SampleError(f"line {line}: unexpected {value!r}")
        if value == "if":
            condition = self.expression()
            if self.peek()[1] == "{":
                self.take("{")
                then = self.block(True)
                self.take("}")
                otherwise = []
                if self.peek()[1] == "else":
                    self.take()
                    self.take("{")
                    otherwise = self.block(True)
                    self.take("}")
                return ("if", condition, then, otherwise, line)
            self.take(":")
            then = []
            while self.peek()[0] not in ("nl", "eof"):
                if self.peek()[1] == ":":
                    self.take()
                    continue
                then.append(self.statement())
            return ("if", condition, then, [], line)
        if value == "repeat":
            count = None if self.peek()[0] in ("nl", "eof") else self.expression()
            body = []
            while True:
                kind, word, _ = self.peek()
                if kind == "eof":
                    raise SampleError(f"line {line}: repeat without loop")
                if word in ("\n", ":"):
                    self.take()
                elif kind == "name" and word == "loop":
                    self.take()
                    return ("repeat", count, body, line)
                else:
                    body.append(self.statement())
        if self.peek()[1] == "=":
            self.take()
            expression = self.expression()
            if self.peek()[1] != ",":
                return ("let", value, expression, line)
            # `a = 1, 2, 3`: elements 0, 1 and 2 of an int array
            items = [expression]
            while self.peek()[1] == ",":
                self.take()
                items.append(self.expression())
            return ("let", value, ("list", items), line)
        args = []
        while self.peek()[0] not in ("nl", "eof") and self.peek()[1] not in (":", "}"):
            if args:
                self.take(",")
            args.append(self.expression())
        return ("cmd", value, args, line)

    def expression(self):
        """A sum, a comparison of two, or sums joined by one of '&', '|' and
        '^'. The model takes no side on how these bind beside a comparison or
        beside each other: that needs parentheses."""
        left = self.sum()
        logic = self.peek()[1] if self.peek()[1] in LOGIC else None
        if logic:
            while self.peek()[1] == logic:
                self.take()
                left = ("bin", logic, left, self.sum())
        elif self.peek()[1] in COMPARISONS:
            op = self.take()[1]
            left = ("bin", op, left, self.sum())
        tok = self.peek()
        if tok[1] in LOGIC or (tok[1] in COMPARISONS and left[0] == "bin" and left[1] in LOGIC):
            raise SampleError(f"line {tok[2]}: {tok[1]!r} beside another operator: use parentheses")
        return left

    def sum(self):
        """Operands joined by operators of one rank (+ -, * / \\, << >>): the
        model takes no side on how ranks bind, so mixing them needs
        parentheses."""
        left = self.primary()
        rank = None
        while self.peek()[1] in ARITHMETIC:
            tok = self.take()
            if rank is not None and ARITHMETIC[tok[1]] != rank:
                raise SampleError(f"line {tok[2]}: {tok[1]!r} beside another rank: use parentheses")
            rank = ARITHMETIC[tok[1]]
            left = ("bin", tok[1], left, self.primary())
        return left

    def primary(self):
        kind, value, line = self.take()
        if kind == "str":
            return ("str", unquote(value[1:-1], line))
        if kind == "num":
            return ("num", int(value))
        if value == "(":
            inner = self.expression()
            self.take(")")
            return inner
        if kind == "name":
            if self.peek()[1] == "(":
                self.take()
                args = []
                while self.peek()[1] != ")":
                    if args:
                        self.take(",")
                    args.append(self.expression())
                self.take(")")
                return ("call", value, args, line)
            return ("var", value)
        raise SampleError(f"line {line}: unexpected {value!r}")


def unquote(body, line):
    # HSP3's "\n" is a line end as Windows has it, CR LF.
    escapes = {'"': '"', "\\": "\\", "n": "\r\n", "t": "\t"}
    out, i = "", 0
    while i < len(body):
        if body[i] == "\\":
            if i + 1 == len(body) or body[i + 1] not in escapes:
                raise SampleError(f"line {line}: unknown escape in {body!r}")
            out += escapes[body[i + 1]]
            i += 2
        else:
            out += body[i]
            i += 1
    return out.encode(ENCODING)


class Stop(Exception):
    pass


def int32(value):
    """The runtime's ints are 32 bits and wrap."""
    return (value + (1 << 31)) % (1 << 32) - (1 << 31)


class Runtime:
    """Variables as the runtime keeps them: a string variable is a buffer (at
    least 64 bytes) holding the text and its NUL; an integer is 4 bytes; an
    int array a list. The script's current folder is a fresh one of
    `scratch`, which also holds the HMAC key file beside it."""

    def __init__(self, programs, hspstat, scratch):
        self.tavrelsum, self.tavrelcall = programs
        self.calls = None  # the TAVRELCALL process, started at the first call
        self.hspstat = hspstat
        self.stat = 0
        self.cnt = 0
        self.folder = os.path.join(scratch, "current")
        os.mkdir(self.folder)
        self.key_file = os.path.join(scratch, "hmac.key")
        self.vars = {}
        self.strsize = 0
        self.output = []

    def path(self, fname):
        return os.path.join(os.fsencode(self.folder), fname)

    def storage(self, name, line):
        if name not in self.vars:
            raise SampleError(f"line {line}: variable {name} has no value")
        value = self.vars[name]
        if isinstance(value, list):
            raise SampleError(f"line {line}: the model has no storage for array {name}")
        return value if isinstance(value, bytearray) else bytearray(value.to_bytes(4, "little", signed=True))

    def module_call(self, request, line):
        """TAVRELCALL's answer to one request, as a dict of its fields."""
        if self.calls is None:
            self.calls = subprocess.Popen(self.tavrelcall, stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, cwd=self.folder)
        self.calls.stdin.write(request.encode("ascii") + b"\n")
        self.calls.stdin.flush()
        reply = self.calls.stdout.readline().decode("ascii").strip()
        fields = dict(field.split("=", 1) for field in reply.split() if "=" in field)
        if "error" not in fields:
            raise SampleError(f"line {line}: tavrelcall answered {reply!r} to {request!r}")
        if fields["error"] != "0":
            raise SampleError(f"line {line}: {request.split()[1]} raised error {fields['error']}")
        return fields

    def close(self):
        """Ends TAVRELCALL. Its output is not read to its end: under Wine, a
        server that its start started may hold it open for seconds more."""
        if self.calls is not None:
            self.calls.stdin.write(b"quit\n")
            self.calls.stdin.close()
            self.calls.wait()
            self.calls.stdout.close()
            self.calls = None

    def destination(self, node, line):
        """A writing function's destination, as TAVRELCALL takes it."""
        if node[0] != "var":
            raise SampleError(f"line {line}: the destination must be a variable")
        value = self.vars.get(node[1])
        return "d:" + value.hex() if isinstance(value, bytearray) else "u"

    def text_call(self, name, args, line, statement=False):
        """One of the functions without an algorithm, through TAVRELCALL."""
        def text(node):
            value = self.evaluate(node)
            if not isinstance(value, bytes):
                raise SampleError(f"line {line}: {name} takes text here")
            return "s:" + value.hex()

        if len(args) != 2:
            raise SampleError(f"line {line}: {name} takes two arguments")
        if name in ENCODERS:
            if args[0][0] != "var":
                raise SampleError(f"line {line}: {name} takes a variable and a count")
            data = self.first_bytes(name, args[0][1], self.evaluate(args[1]), line)
            request = f"call {name} v:{data.hex()} n:{len(data)}"
        elif name in COMPARERS:
            request = f"call {name} {text(args[0])} {text(args[1])}"
        else:
            target = args[0]
            request = f"{'statement' if statement else 'call'} {name} {self.destination(target, line)} {text(args[1])}"
        fields = self.module_call(request, line)
        if name not in ENCODERS and name not in COMPARERS:
            capacity, buffer = fields["dest"].split(":")
            self.vars[target[1]] = bytearray(bytes.fromhex(buffer).ljust(int(capacity), b"\0"))
            self.stat = int(fields["stat"])
        result = fields["result"]
        if result.startswith("text:"):
            return bytes.fromhex(result[5:])
        if result.startswith("int:"):
            return int(result[4:])
        return None

    def assign(self, name, value):
        if isinstance(value, bytes):
            old = self.vars.get(name)
            size = max(64, len(value) + 1)
            if isinstance(old, bytearray) and len(old) >= len(value) + 1:
                size = len(old)
            buffer = bytearray(size)
            buffer[: len(value)] = value
            self.vars[name] = buffer
        else:
            self.vars[name] = value

    def first_bytes(self, function, name, count, line):
        data = self.storage(name, line)
        if not 0 <= count <= len(data):
            raise SampleError(f"line {line}: {function}({name}, {count}) reaches beyond {len(data)} bytes")
        return bytes(data[:count])

    def tavrelsum_text(self, args, data, line):
        """The text tavrelsum prints, run in the script's current folder."""
        run = subprocess.run(self.tavrelsum + args, input=data, capture_output=True, cwd=self.folder)
        if run.returncode != 0:
            raise SampleError(f"line {line}: tavrelsum failed: {run.stderr.decode(errors='replace')}")
        return run.stdout.split(b" ")[0].lstrip(b"\\")

    def call(self, name, args, line):
        """A tavrel function's text."""
        if name in DIGESTS:
            if len(args) != 2 or args[0][0] != "var":
                raise SampleError(f"line {line}: {name} takes a variable and a count")
            data = self.first_bytes(name, args[0][1], self.evaluate(args[1]), line)
            return self.tavrelsum_text(["-a", name, "-"], data, line)
        if name in FILE_DIGESTS:
            fname = self.evaluate(args[0]) if len(args) == 1 else None
            if not isinstance(fname, bytes):
                raise SampleError(f"line {line}: {name} takes a file name")
            return self.tavrelsum_text(["-a", FILE_DIGESTS[name], fname], None, line)
        if len(args) != 4 or args[0][0] != "var" or args[2][0] != "var":
            raise SampleError(f"line {line}: {name} takes a variable and a count, twice")
        key = self.first_bytes(name, args[0][1], self.evaluate(args[1]), line)
        message = self.first_bytes(name, args[2][1], self.evaluate(args[3]), line)
        with open(self.key_file, "wb") as out:
            out.write(key)
        key_path = os.path.join("..", os.path.basename(self.key_file))
        return self.tavrelsum_text(["-a", HMACS[name], "-k", key_path, "-"], message, line)

    def evaluate(self, node):
        kind = node[0]
        if kind in ("str", "num"):
            return node[1]
        if kind == "var":
            if node[1] == "strsize":
                return self.strsize
            if node[1] == "hspstat":
                return self.hspstat
            if node[1] == "stat":
                return self.stat
            if node[1] == "cnt":
                return self.cnt
            if node[1] not in self.vars:
                raise SampleError(f"variable {node[1]} has no value")
            value = self.vars[node[1]]
            return bytes(value).split(b"\0")[0] if isinstance(value, bytearray) else value
        if kind == "bin":
            return self.binary(node[1], self.evaluate(node[2]), self.evaluate(node[3]))
        if kind == "list":
            return [self.evaluate(item) for item in node[1]]
        _, name, args, line = node
        if name in DIGESTS or name in FILE_DIGESTS or name in HMACS:
            return self.call(name, args, line)
        if name in TEXT_FUNCTIONS:
            return self.text_call(name, args, line)
        if isinstance(self.vars.get(name), list) and len(args) == 1:
            items, index = self.vars[name], self.evaluate(args[0])
            if not 0 <= index < len(items):
                raise SampleError(f"line {line}: {name}({index}) is past the array's end")
            return items[index]
        if name == "peek" and len(args) == 2 and args[0][0] == "var":
            data, offset = self.storage(args[0][1], line), self.evaluate(args[1])
            if not 0 <= offset < len(data):
                raise SampleError(f"line {line}: peek past the variable's end")
            return data[offset]
        if name == "strf" and args:
            return self.strf([self.evaluate(a) for a in args], line)
        if name == "strlen" and len(args) == 1 and args[0][0] == "var":
            return len(self.evaluate(args[0]))
        if name == "getpath" and len(args) == 2 and self.evaluate(args[1]) == 16:
            return self.evaluate(args[0]).lower()
        raise SampleError(f"line {line}: function {name} is not modelled")

    @staticmethod
    def strf(values, line):
        """strf with the conversions the samples use: %d with a width and
        zero fill, %x, %s."""
        form = values[0]
        if not isinstance(form, bytes) or re.search(rb"%(?!%|0?\d*[dxs])", form):
            raise SampleError(f"line {line}: strf format the model does not know")
        args = tuple(v.decode(ENCODING) if isinstance(v, bytes) else v for v in values[1:])
        return (form.decode(ENCODING) % args).encode(ENCODING)

    @staticmethod
    def binary(op, a, b):
        if op == "+":
            if isinstance(a, bytes) and not isinstance(b, bytes):
                b = str(b).encode(ENCODING)  # a string on the left makes the sum a string
            return a + b if isinstance(a, bytes) else int32(a + b)
        if op in ("-", "*", "/", "\\", "<<", ">>", "|", "^") and not (
                isinstance(a, int) and isinstance(b, int)):
            raise SampleError(f"{op!r} of something that is no integer")
        if op == "-":
            return int32(a - b)
        if op == "*":
            return int32(a * b)
        if op in ("/", "\\"):
            # C's division, as the runtime's: the quotient toward zero, the
            # remainder with the dividend's sign.
            quotient = abs(a) // abs(b) * (1 if (a < 0) == (b < 0) else -1)
            return int32(quotient) if op == "/" else int32(a - quotient * b)
        if op == "<<":
            return int32(a << b)
        if op == ">>":
            return a >> b
        if op == "|":
            return a | b
        if op == "^":
            return a ^ b
        if op == "&":
            return a & b
        compare = {
            "=": a == b, "==": a == b, "!": a != b, "!=": a != b,
            "<": a < b, ">": a > b, "<=": a <= b, ">=": a >= b,
        }
        return 1 if compare[op] else 0

    def run(self, statements):
        for statement in statements:
            self.execute(statement)

    def execute(self, statement):
        kind = statement[0]
        if kind == "let":
            _, name, expression, _ = statement
            self.assign(name, self.evaluate(expression))
        elif kind == "repeat":
            _, count, body, line = statement
            if count is None:
                raise SampleError(f"line {line}: repeat without a count never ends")
            outer = self.cnt
            for self.cnt in range(self.evaluate(count)):
                self.run(body)
            self.cnt = outer
        elif kind == "if":
            _, condition, then, otherwise, _ = statement
            self.run(then if self.evaluate(condition) else otherwise)
        else:
            self.command(*statement[1:])

    def command(self, name, args, line):
        def variable(node):
            if node[0] != "var":
                raise SampleError(f"line {line}: {name} needs a variable")
            return node[1]

        if name in WINDOW_COMMANDS and self.hspstat & 16:
            raise SampleError(f"line {line}: the console runtime has no {name} (error 21)")
        if name in TEXT_FUNCTIONS:
            if not TEXT_FUNCTIONS[name]:
                raise SampleError(f"line {line}: {name} is no statement (error 18)")
            self.text_call(name, args, line, statement=True)
        elif name == "poke":
            data, offset, value = self.storage(variable(args[0]), line), self.evaluate(args[1]), self.evaluate(args[2])
            if not isinstance(value, int) or not 0 <= offset < len(data):
                raise SampleError(f"line {line}: poke the model does not know")
            data[offset] = value & 255
        elif name == "mes":
            value = self.evaluate(args[0])
            self.output.append(value.decode(ENCODING) if isinstance(value, bytes) else str(value))
        elif name == "sdim":
            self.vars[variable(args[0])] = bytearray(max(64, self.evaluate(args[1])))
        elif name == "bsave":
            fname, data, count = self.evaluate(args[0]), self.storage(variable(args[1]), line), self.evaluate(args[2])
            if count > len(data):
                raise SampleError(f"line {line}: bsave beyond the variable")
            with open(self.path(fname), "wb") as out:
                out.write(data[:count])
        elif name == "exist":
            path = self.path(self.evaluate(args[0]))
            self.strsize = os.path.getsize(path) if os.path.isfile(path) else -1
        elif name == "bload":
            fname, target, count = self.evaluate(args[0]), variable(args[1]), self.evaluate(args[2])
            buffer = self.vars.get(target)
            path = self.path(fname)
            if not os.path.isfile(path) or not isinstance(buffer, bytearray) or count > len(buffer):
                raise SampleError(f"line {line}: bload of {fname!r} into {target} cannot work")
            with open(path, "rb") as source:
                buffer[:count] = source.read(count)
        elif name in ("stop", "end"):
            raise Stop()
        elif name in ("screen", "font"):
            pass  # presentation only
        elif name == "dialog":
            raise SampleError(f"line {line}: the sample reached its error dialog")
        else:
            raise SampleError(f"line {line}: command {name} is not modelled")


def scripts_in(path):
    """(label, text) of each script in a file: a whole .hsp, or each %sample of a help source."""
    text = open(path, "rb").read().decode(ENCODING)
    if not path.endswith((".hs", ".hs.in")):
        return [(path, text)]
    found, field, index, sample = [], None, "", None
    for line in text.splitlines() + ["%end"]:
        if line.startswith("%"):
            if sample is not None:
                found.append((f"{path} %sample of {index}", "\n".join(sample)))
            field = line.strip()
            sample = [] if field == "%sample" else None
        elif sample is not None:
            sample.append(line)
        elif field == "%index" and line.strip() and not index.startswith(field):
            index = line.strip()
            field = None
    if not found:
        raise SampleError(f"{path}: no %sample blocks")
    return found


def check(programs, label, text):
    code, expected = split_script(text)
    statements = Parser(tokenize(code)).block(False)
    for name, hspstat in RUNTIMES:
        try:
            run_as(programs, hspstat, statements, expected)
        except SampleError as error:
            raise SampleError(f"{label} in the {name} runtime: {error}")
    return len(expected)


def run_as(programs, hspstat, statements, expected):
    scratch = tempfile.mkdtemp(prefix="check_samples.")
    try:
        runtime = Runtime(programs, hspstat, scratch)
        try:
            runtime.run(statements)
        except Stop:
            pass
        finally:
            runtime.close()
    finally:
        shutil.rmtree(scratch)
    if runtime.output != expected:
        lines = ["output differs from the stated one"]
        for i in range(max(len(expected), len(runtime.output))):
            want = expected[i] if i < len(expected) else "(nothing)"
            got = runtime.output[i] if i < len(runtime.output) else "(nothing)"
            lines.append(f"  {'ok ' if want == got else 'BAD'} stated {want!r}\n      got    {got!r}")
        raise SampleError("\n".join(lines))


def main(argv):
    if argv.count("--") < 2:
        sys.exit("usage: check_samples.py TAVRELSUM [ARG...] -- TAVRELCALL [ARG...] -- FILE...")
    first = argv.index("--")
    second = argv.index("--", first + 1)
    # Scripts run in folders of their own: the programs by absolute path.
    programs = tuple([os.path.abspath(arg) if os.path.exists(arg) else arg for arg in command]
                     for command in (argv[1:first], argv[first + 1 : second]))
    paths = argv[second + 1 :]
    passed = failed = 0
    for path in paths:
        try:
            scripts = scripts_in(path)
        except (OSError, SampleError) as error:
            print(f"FAIL: {error}")
            failed += 1
            continue
        for label, text in scripts:
            try:
                lines = check(programs, label, text)
                print(f"ok: {label} ({lines} lines, GUI and console)")
                passed += 1
            except SampleError as error:
                print(f"FAIL: {label}: {error}" if not str(error).startswith(label) else f"FAIL: {error}")
                failed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

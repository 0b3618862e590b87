#!/usr/bin/env python3
"""One text per program, two outputs: the program's --help and its manual page.

    progdoc.py SOURCE VERSION HELP_HEADER MAN_PAGE

The source (docs/man/<program>.txt) is plain text laid out as the --help shows it. Lines starting
with "%" are directives:

    %nome PROGRAM          the program's name (first)
    %resumo TEXT           the one-line summary of the page's NAME section
    %ajuda+manual          the lines below go to --help and to the page
    %manual                the lines below go to the page only

The help is the --help lines as written. The page is made from the page lines by these rules:

    "Uso: ..." and the indented lines under it   the SYNOPSIS section
    a line ending in ":" at the left margin,     a section heading (upper-cased)
      after a blank line
    "  TERM  TEXT" (two blanks before TERM,      a tagged paragraph; lines indented by three or
      two or more after it)                      more right under it continue TEXT
    a line indented by four or more after a      a literal block (commands to type)
      blank line
    any other line                               running text; a blank line ends a paragraph

HELP_HEADER is a C++ header defining kHelpText and kVersionText; MAN_PAGE the roff page (man(7)).
The help's "Opções:" and "Códigos de saída:" sections (entries "  TERM  TEXT" at two blanks, the
lines under them indented further, up to a blank line or a line at the left margin) also get
kOptionHelp and kExitStatusHelp, one { term, text } per entry, the text's lines joined by one
blank: the program's tables of options and exit statuses take their help from there
(common/ProgramHelp.h), so that an option or a status without its entry does not build.
A help with a "Comandos:" section (entries "  PROGRAM COMMAND ..." at two blanks, the lines under
them indented further, up to a blank line) also gets kCommandHelp, one entry per command with its
synopsis line and help lines, and the help's text before and after them: the program's table of
commands takes each command's text from there and puts --help together in its own order.
"""

import re
import sys


def roff_escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def split_source(lines):
    name = summary = None
    target = None
    help_lines, man_lines = [], []
    for number, line in enumerate(lines, 1):
        if line.startswith("%"):
            directive, _, value = line[1:].partition(" ")
            if directive == "nome":
                name = value.strip()
            elif directive == "resumo":
                summary = value.strip()
            elif directive in ("ajuda+manual", "manual"):
                target = directive
            else:
                raise SystemExit(f"line {number}: unknown directive %{directive}")
            continue
        if target is None:
            raise SystemExit(f"line {number}: text before %ajuda+manual or %manual")
        if target == "ajuda+manual":
            help_lines.append(line)
        man_lines.append(line)
    if not name or not summary:
        raise SystemExit("the source needs %nome and %resumo")
    return name, summary, help_lines, man_lines


def man_page(name, summary, version, lines):
    out = [
        "'\\\" -*- coding: UTF-8 -*-",
        f'.TH {name.upper()} 1 "" "zul-tools {version}" "Ferramentas do ZUL"',
        # Left-aligned and unhyphenated: file names and options stay whole.
        ".ad l",
        ".nh",
        ".SH NOME",
        f"{roff_escape(name)} \\- {roff_escape(summary)}",
    ]
    state = "text"  # text | entry | literal | synopsis
    previous_blank = True
    paragraph_open = False
    for raw in lines:
        line = raw.rstrip()
        indent = len(line) - len(line.lstrip(" "))
        body = line.strip()
        if not body:
            if state == "literal":
                out += [".fi", ".RE"]
            state = "text"
            previous_blank = True
            paragraph_open = False
            continue
        if line.startswith("Uso: "):
            out += [".SH SINOPSE"]
            out += synopsis_line(line[len("Uso: "):])
            state = "synopsis"
        elif state == "synopsis" and indent > 0:
            out += [".br"] + synopsis_line(body)
        elif indent == 0 and body.endswith(":") and previous_blank:
            heading = body[:-1].upper()
            out.append(f'.SH "{heading}"' if " " in heading else f".SH {heading}")
            state = "text"
            paragraph_open = True
        elif state == "literal" or (indent >= 4 and previous_blank):
            if state != "literal":
                out += [".PP", ".RS 4", ".nf"]
                state = "literal"
            out.append(roff_escape(line[4:] if line.startswith("    ") else body))
        elif indent == 2:
            term, _, text = body.partition("  ")
            out += [".TP", f"\\fB{roff_escape(term.strip())}\\fR"]
            if text.strip():
                out.append(roff_escape(text.strip()))
            state = "entry"
        elif indent >= 3 and state == "entry":
            out.append(roff_escape(body))
        else:
            if state == "entry" or not paragraph_open:
                out.append(".PP")
                paragraph_open = True
            state = "text"
            out.append(roff_escape(body))
        previous_blank = False
    if state == "literal":
        out += [".fi", ".RE"]
    return "\n".join(out) + "\n"


def synopsis_line(text):
    program, _, arguments = text.strip().partition(" ")
    return [f"\\fB{roff_escape(program)}\\fR {roff_escape(arguments)}".rstrip()]


def command_entries(text):
    """The "Comandos:" section of a help text, when it has one: the text before its entries, each
    entry as (name, synopsis line, the lines under it), and the text after them. An entry starts
    at a line indented by two ("  PROGRAM NAME ..."); the section ends at a blank line."""
    lines = text.splitlines(keepends=True)
    if "Comandos:\n" not in lines:
        return None
    start = lines.index("Comandos:\n") + 1
    end = start
    entries = []
    while end < len(lines) and lines[end].strip():
        line = lines[end]
        if len(line) - len(line.lstrip(" ")) == 2:
            words = line.split()
            entries.append([words[1] if len(words) > 1 else words[0], line, ""])
        elif entries:
            entries[-1][2] += line
        else:
            raise SystemExit(f"text under Comandos: before its first command: {line!r}")
        end += 1
    return "".join(lines[:start]), entries, "".join(lines[end:])


def section_entries(text, heading):
    """The entries of a section of a help text as (term, text), or None without the section. An
    entry starts at a line indented by two ("  TERM  TEXT"), lines indented further continue its
    text; the section ends at a blank line or a line at the left margin."""
    lines = text.splitlines()
    if heading not in lines:
        return None
    entries = []
    for line in lines[lines.index(heading) + 1:]:
        indent = len(line) - len(line.lstrip(" "))
        if not line.strip() or indent == 0:
            break
        if indent == 2:
            term, _, rest = line.strip().partition("  ")
            entries.append([term.strip(), rest.strip()])
        elif entries:
            entries[-1][1] = (entries[-1][1] + " " + line.strip()).strip()
        else:
            raise SystemExit(f"text under {heading} before its first entry: {line!r}")
    return entries


def entry_table(name, entries):
    rows = "".join(f"    {{ {raw(term)}, {raw(text)} }},\n" for term, text in entries)
    return f"inline constexpr HelpEntry {name}[] = {{\n{rows}}};\n"


def raw(text):
    return f'R"zulhelp({text})zulhelp"'


def help_header(name, version, help_lines):
    text = "\n".join(help_lines).strip("\n") + "\n"
    if ")zulhelp\"" in text:
        raise SystemExit("the help text holds the raw string's delimiter")
    commands = ""
    section = command_entries(text)
    if section:
        before, entries, after = section
        rows = "".join(f"    {{ {raw(n)}, {raw(s)}, {raw(h)} }},\n" for n, s, h in entries)
        commands = (
            "// The help's commands, each with its synopsis line and the lines under it, and the help's\n"
            "// text before and after them: the program's table of commands puts them together.\n"
            "struct CommandHelp {\n"
            "    const char* name;\n"
            "    const char* synopsis;\n"
            "    const char* help;\n"
            "};\n"
            f"inline constexpr CommandHelp kCommandHelp[] = {{\n{rows}}};\n"
            f"inline constexpr const char* kHelpBeforeCommands = {raw(before)};\n"
            f"inline constexpr const char* kHelpAfterCommands = {raw(after)};\n\n"
        )
    tables = ""
    for table, heading in (("kOptionHelp", "Opções:"), ("kExitStatusHelp", "Códigos de saída:")):
        entries = section_entries(text, heading)
        if entries:
            tables += entry_table(table, entries)
    if tables:
        tables = (
            "// The entries of the help's \"Opções:\" and \"Códigos de saída:\": the term at the left, the\n"
            "// text its lines joined by one blank.\n"
            "struct HelpEntry {\n"
            "    const char* term;\n"
            "    const char* text;\n"
            "};\n"
            f"{tables}\n"
        )
    return (
        f"// Made by docs/man/progdoc.py from docs/man/{name}.txt: edit that file, not this one.\n"
        "#pragma once\n\n"
        "namespace zul::doc {\n\n"
        f'inline constexpr const char* kHelpText = {raw(text)};\n'
        f'inline constexpr const char* kVersionText = "{name} {version}\\n";\n\n'
        f"{commands}"
        f"{tables}"
        "} // namespace zul::doc\n"
    )


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as existing:
            if existing.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    source, version, header_path, man_path = sys.argv[1:]
    if not re.fullmatch(r"[0-9][0-9A-Za-z.+~-]*", version):
        raise SystemExit(f"not a version: {version}")
    with open(source, encoding="utf-8") as file:
        lines = file.read().splitlines()
    name, summary, help_lines, man_lines = split_source(lines)
    write_if_changed(header_path, help_header(name, version, help_lines))
    write_if_changed(man_path, man_page(name, summary, version, man_lines))


if __name__ == "__main__":
    main()

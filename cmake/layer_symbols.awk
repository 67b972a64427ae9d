# Reads `nm -P -g` listings of the program's libraries, each preceded on the
# command line by folder=NAME, and `reach`: " folder=f1,f2,..." for every
# folder, the folders whose symbols it may use, itself among them. Prints, for
# each folder and the folders it may not use that alone define some symbol it
# needs, how many such symbols there are and the first few. A symbol that no
# listed library defines (the C++ runtime, the system's libraries) is none of
# this check's business. Run by cmake/check_layers.cmake.
BEGIN {
    rows = split(reach, row, " ")
    for (i = 1; i <= rows; i++) {
        eq = index(row[i], "=")
        user = substr(row[i], 1, eq - 1)
        n = split(substr(row[i], eq + 1), used, ",")
        for (j = 1; j <= n; j++)
            may[user, used[j]] = 1
    }
}

# An archive member's header ("lib.a[x.o]:") is one field; a symbol line is
# "name type [value size]" with a one-letter type. "U" is undefined; "w" and
# "v", weak and undefined, need no definition; every other type defines.
NF >= 2 && length($2) == 1 {
    if ($2 == "U") {
        needs[folder, $1] = 1
    } else if ($2 != "w" && $2 != "v" && !((folder, $1) in defines)) {
        defines[folder, $1] = 1
        definers[$1] = definers[$1] " " folder "/"
    }
}

END {
    edges = 0
    for (key in needs) {
        split(key, part, SUBSEP)
        user = part[1]
        name = part[2]
        if (!(name in definers))
            continue
        n = split(definers[name], owner, " ")
        usable = 0
        for (j = 1; j <= n; j++)
            if ((user, substr(owner[j], 1, length(owner[j]) - 1)) in may)
                usable = 1
        if (usable)
            continue
        edge = user "/ needs symbols defined only in" definers[name]
        if (!(edge in count))
            order[++edges] = edge
        count[edge]++
        if (count[edge] <= 3)
            example[edge] = example[edge] "\n    " name
    }
    for (i = 1; i <= edges; i++)
        printf "  %s: %d, among them%s\n", order[i], count[order[i]], example[order[i]]
}

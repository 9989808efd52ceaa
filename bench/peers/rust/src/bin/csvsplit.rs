//! Splits an input into one file per value of a field, the header copied on top of each
//! (`csvsplit FIELD OUTDIR FILE`, FIELD 1-based), or with `-c` prints the records per value.
//! One open file per value, as the plain way to write it: past the open-file limit it fails.
use std::collections::HashMap;
use std::fs::File;
use std::io::{self, BufWriter, Write};
use std::process::exit;

fn fail(what: &str, e: impl std::fmt::Display) -> ! {
    eprintln!("csvsplit: {}: {}", what, e);
    exit(1)
}

fn main() {
    let usage = "usage: csvsplit [-d DELIM] [-c] FIELD OUTDIR FILE | -c FIELD FILE";
    let a = csvpeers::args(usage);
    let counting = a.flags.iter().any(|f| f == "-c");
    let want = if counting { 2 } else { 3 };
    if a.operands.len() != want {
        csvpeers::die(usage)
    }
    let field: usize = match a.operands[0].parse::<usize>() {
        Ok(n) if n > 0 => n - 1,
        _ => csvpeers::die(usage),
    };
    let mut rdr = csvpeers::reader(&a.operands[want - 1], a.delimiter, false);
    let mut rec = csv::ByteRecord::new();
    let mut header = csv::ByteRecord::new();
    if !rdr.read_byte_record(&mut header).unwrap_or_else(|e| fail("read", e)) {
        return;
    }

    if counting {
        let mut counts: HashMap<Vec<u8>, u64> = HashMap::new();
        while rdr.read_byte_record(&mut rec).unwrap_or_else(|e| fail("read", e)) {
            if let Some(v) = rec.get(field) {
                match counts.get_mut(v) {
                    Some(n) => *n += 1,
                    None => {
                        counts.insert(v.to_vec(), 1);
                    }
                }
            }
        }
        let mut all: Vec<_> = counts.into_iter().collect();
        all.sort();
        let out = io::stdout();
        let mut out = out.lock();
        for (v, n) in all {
            out.write_all(&v).and_then(|_| writeln!(out, ": {}", n)).unwrap_or_else(|e| fail("write", e));
        }
        return;
    }

    let dir = std::path::Path::new(&a.operands[1]);
    let mut files: HashMap<Vec<u8>, csv::Writer<BufWriter<File>>> = HashMap::new();
    while rdr.read_byte_record(&mut rec).unwrap_or_else(|e| fail("read", e)) {
        let v = match rec.get(field) {
            Some(v) => v,
            None => continue,
        };
        if !files.contains_key(v) {
            let name = dir.join(format!("{}.csv", String::from_utf8_lossy(v)));
            let f = File::create(&name).unwrap_or_else(|e| fail(&name.to_string_lossy(), e));
            let mut w = csv::WriterBuilder::new()
                .delimiter(a.delimiter)
                .from_writer(BufWriter::with_capacity(8192, f));
            w.write_byte_record(&header).unwrap_or_else(|e| fail("write", e));
            files.insert(v.to_vec(), w);
        }
        files.get_mut(v).unwrap().write_byte_record(&rec).unwrap_or_else(|e| fail("write", e));
    }
    for (_, mut w) in files {
        w.flush().unwrap_or_else(|e| fail("write", e));
    }
}

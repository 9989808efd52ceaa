//! What the three peers share: the command line and a reader set up like the project's tools.

use std::io::{self, Read};
use std::process::exit;

pub struct Args {
    pub delimiter: u8,
    pub flags: Vec<String>,
    pub operands: Vec<String>,
}

/// `-d X` sets the delimiter (a tab as `-d '\t'` or a literal tab); other `-x` words are flags.
pub fn args(usage: &str) -> Args {
    let mut a = Args { delimiter: b',', flags: Vec::new(), operands: Vec::new() };
    let mut it = std::env::args().skip(1);
    while let Some(w) = it.next() {
        if w == "-d" {
            let d = it.next().unwrap_or_else(|| die(usage));
            a.delimiter = if d == "\\t" { b'\t' } else if d.len() == 1 { d.as_bytes()[0] } else { die(usage) };
        } else if w.len() > 1 && w.starts_with('-') {
            a.flags.push(w);
        } else {
            a.operands.push(w);
        }
    }
    a
}

pub fn die(msg: &str) -> ! {
    eprintln!("{}", msg);
    exit(2)
}

/// Every record counts, the first too, and records may differ in length unless `strict`.
pub fn reader(path: &str, delimiter: u8, strict: bool) -> csv::Reader<Box<dyn Read>> {
    let input: Box<dyn Read> = if path == "-" {
        Box::new(io::stdin())
    } else {
        match std::fs::File::open(path) {
            Ok(f) => Box::new(f),
            Err(e) => {
                eprintln!("{}: {}", path, e);
                exit(1)
            }
        }
    };
    csv::ReaderBuilder::new()
        .delimiter(delimiter)
        .has_headers(false)
        .flexible(!strict)
        .buffer_capacity(128 * 1024)
        .from_reader(input)
}

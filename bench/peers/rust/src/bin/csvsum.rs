//! Adds up one column with serde, as a user of the crate would: each record deserialised into a
//! struct that names the column, by the header. `csvsum FILE NAME` prints the sum and the
//! records summed. The benchmark's numeric columns are "amount" (mixed) and "e" (numeric).
use serde::Deserialize;
use std::process::exit;

#[derive(Deserialize)]
struct Row {
    #[serde(alias = "amount", alias = "e")]
    value: f64,
}

fn main() {
    let a = csvpeers::args("usage: csvsum FILE NAME");
    if a.operands.len() != 2 || (a.operands[1] != "amount" && a.operands[1] != "e") {
        csvpeers::die("usage: csvsum FILE NAME (NAME: amount or e)")
    }
    let path = &a.operands[0];
    let mut rdr = csv::ReaderBuilder::new()
        .buffer_capacity(128 * 1024)
        .from_path(path)
        .unwrap_or_else(|e| {
            eprintln!("{}: {}", path, e);
            exit(1)
        });
    let (mut total, mut records) = (0f64, 0u64);
    for row in rdr.deserialize::<Row>() {
        match row {
            Ok(r) => {
                total += r.value;
                records += 1;
            }
            Err(e) => {
                eprintln!("{}: {}", path, e);
                exit(1)
            }
        }
    }
    println!("{} {}", total, records);
}

// The multi-threaded peers of the big-file benchmark, one task per run:
//
//   node peers.mjs duckdb|polars count|groupby FILE [THREADS]
//   node peers.mjs duckdb partition FILE DIR [THREADS]
//
// count: the rows of read_csv; groupby: the rows per value of the first column (`key`);
// partition: one CSV file per value of `key` under DIR. THREADS (default: all) caps the
// engine's threads. The answer goes to standard output.
const [engine, task, file, ...rest] = process.argv.slice(2);
const dir = task === 'partition' ? rest.shift() : undefined;
const threads = rest[0];
const quoted = (s) => `'${s.replaceAll("'", "''")}'`;

if (engine === 'duckdb') {
    const { DuckDBInstance } = await import('@duckdb/node-api');
    const instance = await DuckDBInstance.create(':memory:');
    const con = await instance.connect();
    if (threads) await con.run(`SET threads = ${Number(threads)}`);
    const query = (source) => ({
        count: `SELECT count(*) FROM ${source}`,
        groupby: `SELECT key, count(*) FROM ${source} GROUP BY key`,
        partition: `COPY (SELECT * FROM ${source}) TO ${quoted(dir ?? '')} ` +
            `(FORMAT csv, PARTITION_BY (key), OVERWRITE_OR_IGNORE)`,
    }[task]);
    if (!query('')) throw new Error(`unknown task ${task}`);
    let reader;
    try {
        reader = await con.runAndReadAll(query(`read_csv(${quoted(file)})`));
    } catch (e) {
        // Its parallel reader gives up on some files (many quoted line feeds) and asks for
        // the one-thread reader, which is what a user then has to do.
        if (!String(e).includes('parallel = false')) throw e;
        console.error('duckdb: parallel reader refused the file; read with parallel = false');
        reader = await con.runAndReadAll(query(`read_csv(${quoted(file)}, parallel = false)`));
    }
    const plain = (_, v) => (typeof v === 'bigint' ? Number(v) : v);
    console.log(JSON.stringify(reader.getRows(), plain));
} else if (engine === 'polars') {
    // Read by the engine when its thread pool starts, so it is set before the module loads.
    if (threads) process.env.POLARS_MAX_THREADS = String(Number(threads));
    const pl = (await import('nodejs-polars')).default;
    const scan = pl.scanCSV(file);
    let frame;
    if (task === 'count') frame = await scan.select(pl.len()).collect();
    else if (task === 'groupby') frame = await scan.groupBy('key').agg(pl.len()).collect();
    else throw new Error(`unknown task ${task}`);
    console.log(frame.height, frame.toString().length);
} else {
    throw new Error(`unknown engine ${engine}`);
}

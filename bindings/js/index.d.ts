// Types of the deded package: VEV archives read by libvev in a worker.

export type CodePage = 'cp437' | 'cp850' | 'cp852' | 'cp866' | 'cp1252' | 'latin1' | 'utf-8';

export declare const CODE_PAGES: readonly CodePage[];

/** UTF-8 when every text is valid UTF-8, else cp437: the guess open() makes per member. */
export declare function guessCodePage(...texts: Uint8Array[]): CodePage;

/** Bytes as text in the code page given. */
export declare function decodeText(bytes: Uint8Array, codePage: CodePage): string;

/** What open() reads: in browsers and Node a Blob or File (read by slices) or bytes;
 * under Node also a path, a file: URL or a FileHandle (read by the worker). */
export type Source =
  | Blob
  | ArrayBuffer
  | ArrayBufferView
  | string
  | URL
  | { readonly fd: number; read(...args: never[]): unknown };

export interface OpenOptions {
  /** Names and comments: UTF-8 when valid, else cp437, unless a page is given. */
  codePage?: CodePage;
  /** Open also when the main header is lost: then only salvage() walks it. */
  salvage?: boolean;
}

export declare class VevError extends Error {
  /** The C library's status: -5 for VEV_E_NOT_ARCHIVE, and so on. */
  readonly status: number;
  /** 'VEV_E_NOT_ARCHIVE', 'VEV_E_CRC', ... */
  readonly code: string;
}

export interface ArchiveInfo {
  name: string;
  nameBytes: Uint8Array;
  comment: string;
  commentBytes: Uint8Array;
  startOffset: number;
  /** -1 until a walk has reached the end marker. */
  endOffset: number;
  fileSize: number;
  dosTime: number;
  modified: Date | null;
  originSystem: number;
  flags: number;
  archiverVersion: number;
  minExtractVersion: number;
}

export declare class Member {
  readonly index: number;
  readonly name: string;
  readonly nameBytes: Uint8Array;
  readonly comment: string;
  readonly commentBytes: Uint8Array;
  /** The page the name and comment were decoded with. */
  readonly codePage: CodePage;
  /** 0 stored, 1 to 4 compressed. */
  readonly method: number;
  readonly originalSize: number;
  readonly packedSize: number;
  /** Eight lower-case hex digits. */
  readonly crc32: string;
  /** DOS date in the high 16 bits, time in the low 16. */
  readonly dosTime: number;
  /** The DOS time as local time; null for a moment that does not exist. */
  readonly modified: Date | null;
  readonly attributes: number;
  /** 0 binary, 1 text, 3 folder, ... */
  readonly fileType: number;
  readonly text: boolean;
  readonly originSystem: number;
  readonly flags: number;
  readonly continued: boolean;
  readonly continuationOffset: number;
  readonly headerOffset: number;
  readonly dataOffset: number;
  /** false when the library cannot produce its bytes. */
  readonly supported: boolean;
  /** The member's bytes, checked against its CRC-32; a VevError when they fail. */
  bytes(): Promise<Uint8Array>;
  /** The bytes as they are decoded; the stream errors where bytes() would reject.
   * Under Node and in cross-origin isolated pages the worker waits while the reader is
   * a few chunks behind (an unread stream holds the worker until it is cancelled or the
   * archive closed); elsewhere it decodes on and the chunks wait in the stream. */
  stream(): ReadableStream<Uint8Array>;
}

export type TestStatus = 'ok' | 'crc_error' | 'unsupported' | 'damaged';

export interface TestResult {
  member: Member;
  status: TestStatus;
  error: VevError | null;
}

export interface TestReport {
  /** Every member ok and the walk reached the end. */
  ok: boolean;
  results: TestResult[];
  /** The damaged header that ended the walk, if one did. */
  error: VevError | null;
}

export interface Damage {
  offset: number;
  /** 0 for an end marker missing at the end of the file. */
  length: number;
  kind: 'header' | 'data' | 'truncated' | 'garbage';
  message: string;
}

export type SalvageStep = { type: 'member'; member: Member } | { type: 'damage'; damage: Damage };

export declare class Archive {
  readonly info: ArchiveInfo;
  /** The members in order; a damaged header ends the walk with a VevError. */
  members(): AsyncIterableIterator<Member>;
  test(): Promise<TestReport>;
  /** Skips what is damaged; holds a copy of the archive in the worker while open. */
  salvage(): AsyncIterableIterator<SalvageStep>;
  /** Ends the worker; later calls reject. */
  close(): Promise<void>;
}

export declare function open(source: Source, options?: OpenOptions): Promise<Archive>;

export declare function dosDate(dosTime: number): Date | null;

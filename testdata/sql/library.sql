/*
 * library.sql
 *
 * A small lending-library schema with its views, functions and sample
 * rows, written in the dialect that PostgreSQL and most other servers
 * share. It exercises what a highlighter meets in real scripts:
 *
 *   - block comments over many lines and line comments after code;
 *   - string literals with doubled quotes and escapes;
 *   - quoted identifiers ("Order", "Due Date");
 *   - integers, decimals, exponents and negative numbers;
 *   - operators of one and two characters (<>, <=, >=, ||, ::);
 *   - keywords in upper, lower and mixed case.
 *
 * It has no data of any value and may be copied freely.
 */

SET client_encoding = 'UTF8';
SET search_path = library, public;

CREATE SCHEMA library;

-- Members and the books they borrow.
CREATE TABLE library.member (
    member_id     integer PRIMARY KEY,
    name          varchar(80) NOT NULL,
    email         varchar(120) UNIQUE,
    joined        date DEFAULT CURRENT_DATE,
    fee           numeric(6,2) DEFAULT 12.50 CHECK (fee >= 0),
    "Notes"       text
);

CREATE TABLE library.book (
    book_id       integer PRIMARY KEY,
    isbn          char(13) NOT NULL,
    title         varchar(200) NOT NULL,
    author        varchar(120),
    published     smallint CHECK (published BETWEEN 1450 AND 2100),
    weight_kg     real DEFAULT 4.5e-1,
    shelf         varchar(10) DEFAULT 'A-01'
);

create table library.loan (
    loan_id       integer primary key,
    book_id       integer not null references library.book (book_id),
    member_id     integer not null references library.member (member_id) on delete cascade,
    lent          timestamp not null default now(),
    "Due Date"    date,
    returned      date
);

CREATE INDEX loan_member_idx ON library.loan (member_id);
CREATE UNIQUE INDEX book_isbn_idx ON library.book (isbn);

/* A view of the loans that are late today. The "Due Date" column
   is quoted because it holds a blank. */
CREATE VIEW library.late_loans AS
    SELECT l.loan_id,
           m.name AS member,
           b.title,
           CURRENT_DATE - l."Due Date" AS days_late
      FROM library.loan l
      JOIN library.member m ON m.member_id = l.member_id
      JOIN library.book b ON b.book_id = l.book_id
     WHERE l.returned IS NULL
       AND l."Due Date" < CURRENT_DATE;

-- The fine for a late loan: 0.25 a day, at most 10.
CREATE FUNCTION library.fine(days integer) RETURNS numeric
    LANGUAGE sql IMMUTABLE
    AS 'SELECT least(greatest($1, 0) * 0.25, 10.00)';

INSERT INTO library.member (member_id, name, email, fee) VALUES
    (1, 'Ada Byron', 'ada@example.org', 12.50),
    (2, 'Charles O''Hara', NULL, 0),
    (3, 'Grace "Amazing" Hopper', 'grace@example.org', 1.5E1),
    (4, 'Tab	Separated', '', -0);

INSERT INTO library.book VALUES
    (10, '9780131103627', 'The C Programming Language', 'Kernighan, Ritchie', 1988, 0.5, 'C-12'),
    (11, '9780201633610', 'Design Patterns', 'Gamma et al.', 1994, 0.95, 'D-03'),
    (12, '9780262033848', 'Introduction to Algorithms', 'Cormen et al.', 2009, 2.2, 'A-07');

Insert Into library.loan (loan_id, book_id, member_id, "Due Date") Values
    (100, 10, 1, DATE '2026-01-15'),
    (101, 12, 3, DATE '2026-02-01');

UPDATE library.loan
   SET returned = DATE '2026-01-20'   -- brought back late
 WHERE loan_id = 100 AND returned IS NULL;

SELECT m.name,
       count(*) AS loans,
       sum(library.fine(CURRENT_DATE - l."Due Date")) AS owed,
       m.name || ' <' || coalesce(m.email, 'no mail') || '>' AS contact
  FROM library.member m
  LEFT JOIN library.loan l ON l.member_id = m.member_id
 GROUP BY m.name, m.email
HAVING count(*) <> 0 OR sum(m.fee) >= 100
 ORDER BY owed DESC, m.name;

SELECT title FROM library.book WHERE title LIKE '%Pattern%' UNION
SELECT title FROM library.book WHERE published <= 1990 EXCEPT
SELECT title FROM library.book WHERE shelf IN ('X-01', 'X-02');

SELECT book_id::text AS id, weight_kg * 1000 AS grams FROM library.book;

DELETE FROM library.loan WHERE lent < now() - INTERVAL '10 years';

BEGIN;
GRANT SELECT ON library.late_loans TO PUBLIC;
REVOKE ALL ON library.member FROM PUBLIC;
COMMIT;

DROP VIEW IF EXISTS library.late_loans;
/* end of library.sql */
